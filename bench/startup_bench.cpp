// The window's start with a large product list: from the window's making to its first paint,
// the peak resident memory, and the first key typed into the product list (its offers shown).
// One start a run, with the product count as its argument, on a database of that many products
// in a working folder of its own:
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/startup_bench 1000000

#include "liveness/scripted_dialogs.h"
#include "liveness/working_folder.h"
#include "support/process_memory.h"
#include "ui/brackenfold_base.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Names as the completer benchmark's: "<n>,<one of four names> 型式<7n>,備考".
std::string products_sql(long count) {
    return "CREATE TABLE seihin (id INTEGER PRIMARY KEY, name, bikou);"
           "CREATE TABLE meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(count) +
           ") INSERT INTO seihin SELECT i, (CASE (i - 1) % 4 WHEN 0 THEN 'コードレス掃除機' "
           "WHEN 1 THEN '電動ドリル' WHEN 2 THEN 'Circular Saw' ELSE 'ＬＥＤ照明器具' END) || "
           "' 型式' || ((i - 1) * 7), '備考' FROM n;";
}

// The first paint of any widget of the window (its controls cover it).
class FirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted && watched->isWidgetType()) {
            painted = true;
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return false;
    }
    bool painted = false;
};

// The time from a key's press in `edit` (empty before it) to its offers shown.
double first_key_ms(QLineEdit& edit, const QString& key, int& offers) {
    edit.clear();
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
    QApplication::sendEvent(&edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, key);
    QApplication::sendEvent(&edit, &release);
    QCoreApplication::processEvents();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const QCompleter* completer = edit.completer();
    offers = completer != nullptr ? completer->popup()->model()->rowCount() : -1;
    if (completer != nullptr) completer->popup()->hide();
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    QApplication application(argc, argv);
    const bench_support::WorkingFolder folder("brackenfold-startup");
    if (!folder.made() || !bench_support::write_parts_db(products_sql(count))) return 1;
    bench_support::ScriptedDialogs dialogs(QString(), false);
    const gemini::ServiceConfig service{};
    test_support::reset_peak_memory();
    const std::uint64_t before_kib = test_support::status_kib("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    brackenfoldBase window({"chat-model", "bench-key", "."}, dialogs, service);
    FirstPaint paint;
    application.installEventFilter(&paint);
    if (!window.start()) return 1;
    window.show();
    QApplication::exec();
    application.removeEventFilter(&paint);
    const double paint_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const std::uint64_t peak_kib = test_support::status_kib("VmHWM:");
    QLineEdit& edit = *window.combo->lineEdit();
    edit.setFocus();
    int digit_offers = 0;
    int kanji_offers = 0;
    const double digit_ms = first_key_ms(edit, QStringLiteral("1"), digit_offers);
    const double kanji_ms = first_key_ms(edit, QStringLiteral("掃"), kanji_offers);
    std::cout << count << " products: first paint " << paint_ms << " ms, peak resident "
              << peak_kib / 1024 << " MB (" << (peak_kib - before_kib) / 1024
              << " MB above the start); first key '1' " << digit_ms << " ms (" << digit_offers
              << " offers), '掃' " << kanji_ms << " ms (" << kanji_offers << " offers)"
              << std::endl;
    return window.combo->count() == count ? 0 : 1;
}
