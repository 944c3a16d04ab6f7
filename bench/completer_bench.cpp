// The product finder's filtering of one keystroke over 100,000 and 1,000,000 entries: every
// entry's search form is searched for the typed text.
//
//   build/release/bench/completer_bench

#include "ui/product_entries.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <map>
#include <vector>

namespace {

// Each size is built on its first request and kept in the static map, so later benchmarks of that
// size reuse it. A reference handed out stays valid when another size is added, since std::map
// never moves its elements.
const ui::ProductEntries& entries(int count) {
    static std::map<int, ui::ProductEntries> made;
    const auto found = made.find(count);
    if (found != made.end()) return found->second;
    const QString names[] = {QStringLiteral("コードレス掃除機"), QStringLiteral("電動ドリル"),
                             QStringLiteral("Circular Saw"), QStringLiteral("ＬＥＤ照明器具")};
    ui::ProductEntries& all = made[count];
    for (int i = 0; i < count; ++i) {
        // For i = 1 this gives "2,電動ドリル 型式7,備考".
        all.append((QString::number(i + 1) + QLatin1Char(',') + names[i % 4] +
                    QStringLiteral(" 型式") + QString::number(i * 7) + QStringLiteral(",備考"))
                       .toStdString());
    }
    all.squeeze();
    return all;
}

void BM_Offers(benchmark::State& state, const QString& typed) {
    // Fetched before the timed loop, so building the entries is not part of the measurement.
    const ui::ProductEntries& all = entries(static_cast<int>(state.range(0)));
    std::size_t offered = 0;
    for (auto _ : state) {
        const std::vector<int> offers = ui::offers_for(all, typed);
        offered = offers.size();
        benchmark::DoNotOptimize(offers.data());
    }
    state.counters["offers"] = static_cast<double>(offered);
}

// The character stands in one of the four names, so in a quarter of the entries: 25,000 of
// 100,000.
BENCHMARK_CAPTURE(BM_Offers, one_kanji, QStringLiteral("掃"))
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Offers, word, QStringLiteral("掃除機"))
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Offers, latin_any_case, QStringLiteral("saw"))
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
// Digits can match in the leading number or the one after 型式: i = 76 starts with 77, and i = 11
// has 型式77.
BENCHMARK_CAPTURE(BM_Offers, digits, QStringLiteral("77"))
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
