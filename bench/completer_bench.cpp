// The product finder's filtering of one keystroke over 100,000 entries: every entry in search
// form is searched for the typed text.
//
//   build/release/bench/completer_bench

#include "ui/product_finder.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <vector>

namespace {

// Builds entries such as "1,コードレス掃除機 型式0,備考" and "2,電動ドリル 型式7,備考", then puts each into search
// form; the four names take turns, so each stands in a quarter of the entries.
std::vector<QString> entry_forms(int count) {
    const QString names[] = {QStringLiteral("コードレス掃除機"), QStringLiteral("電動ドリル"),
                             QStringLiteral("Circular Saw"), QStringLiteral("ＬＥＤ照明器具")};
    std::vector<QString> forms;
    forms.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        forms.push_back(ui::search_form(QString::number(i + 1) + QLatin1Char(',') + names[i % 4] +
                                        QStringLiteral(" 型式") + QString::number(i * 7) +
                                        QStringLiteral(",備考")));
    }
    return forms;
}

// The entries are made before the loop, so only the filtering is timed. The size of the last
// pass's result goes out as a counter, which shows how many offers the typed text brought.
void BM_OffersOf100000(benchmark::State& state, const QString& typed) {
    const std::vector<QString> forms = entry_forms(100000);
    std::size_t offered = 0;
    for (auto _ : state) {
        const std::vector<int> offers = ui::offers_for(forms, typed);
        offered = offers.size();
        benchmark::DoNotOptimize(offers.data());
    }
    state.counters["offers"] = static_cast<double>(offered);
}

BENCHMARK_CAPTURE(BM_OffersOf100000, one_kanji, QStringLiteral("掃"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OffersOf100000, word, QStringLiteral("掃除機"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OffersOf100000, latin_any_case, QStringLiteral("saw"))
    ->Unit(benchmark::kMillisecond);
// Digits occur in the running number and in the multiple of 7: 77 is in entry 77 and also in entry
// 12, where 11 * 7 gives it.
BENCHMARK_CAPTURE(BM_OffersOf100000, digits, QStringLiteral("77"))->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
