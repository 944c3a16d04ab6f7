#pragma once
// Standard input, output and error, whatever state the launcher left them in.

namespace app {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Some launchers start a
// program with standard error closed: the next file opened (the X connection) would take
// number 2, and the first failure description would be written into it. Call first thing.
void open_closed_standard_descriptors();

} // namespace app
