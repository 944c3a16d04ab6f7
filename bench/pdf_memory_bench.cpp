// Time and peak memory of reading a PDF's text: refusals of PDFs made to cost far more than
// their size (a text past the document's bound over 100 pages, one string of 40 million
// letters, 20 pages that each cost the reader a 30 MB content stream), and a normal 300-page
// document. The program's own peak (VmHWM, reset before each case) and the reader child's.
//
//   build/release/bench/pdf_memory_bench --benchmark_filter=NAME   (one at a time: the child's
//   figure is the peak of every child the process has had)

#include "documents/loader.h"
#include "support/pdf_maker.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct PdfCase {
    std::size_t shows;
    std::size_t pages;
    std::size_t letters;
};

// Peak resident memory of this process since the last reset, in MB.
double peak_mb() { return static_cast<double>(test_support::status_kib("VmHWM:")) / 1024.0; }

void BM_ReadPdf(benchmark::State& state, PdfCase c) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("brackenfold-pdf-bench-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(path, std::ios::binary)
        << test_support::pdf_of_shown_text(c.shows, c.pages, c.letters);
    const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1048576.0;
    std::string outcome;
    test_support::reset_peak_memory();
    const double before = peak_mb();
    for (auto _ : state) {
        try {
            outcome = std::to_string(documents::load_pdf(path.string()).size()) + " pages read";
        } catch (const documents::DocumentError& e) {
            outcome = e.what();
        }
    }
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    state.counters["file_MB"] = file_mb;
    state.counters["peak_growth_MB"] = peak_mb() - before;
    state.counters["child_peak_MB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
    state.SetLabel(
        outcome.substr(outcome.rfind(": ") == std::string::npos ? 0 : outcome.rfind(": ") + 2));
    std::filesystem::remove(path);
}

BENCHMARK_CAPTURE(BM_ReadPdf, text_past_the_bound, PdfCase{450, 100, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadPdf, one_string_of_40M_letters, PdfCase{1, 1, 40'000'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadPdf, pages_of_30MB_streams, PdfCase{300'000, 20, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadPdf, normal_300_pages, PdfCase{20, 300, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
