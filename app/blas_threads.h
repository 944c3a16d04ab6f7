#pragma once
// OpenBLAS's thread count, which must be set before the library loads.

namespace app {

// OpenBLAS, which FAISS brings in, starts a thread per core as it is loaded (before main) and
// lets each spin for a while: about 1.5 s of CPU at every start, although the program never
// calls BLAS (an exact search for one question does not). It reads its thread count from the
// environment only then, so the program starts itself once more, the same file with the same
// arguments, with one thread set (OpenMP's likewise). A count that the user set is kept (one
// that is not a positive number counts as not set, since OpenBLAS ignores it too, and so does
// one above the machine's core count). The
// restart is skipped when the running image is not the program's own file (under valgrind) and
// when it has already happened (a marker variable of the program's own); should it fail, the
// program goes on with OpenBLAS as it is.
void restart_with_one_blas_thread(char* argv[]);

} // namespace app
