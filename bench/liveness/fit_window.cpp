// The real window at its start on the desktop it is given (its screen, window manager and font),
// checked from inside once the window manager has placed it: every control inside the window
// and showing its text whole, the two text areas at least 40 characters wide and three lines
// tall, and no scroll bar. Prints one line, "fits" or what does not, and exits 0 or 1.
// bench/liveness/desktop-fonts.sh runs it under each font, locale and screen.
//
//   build/release/bench/liveness/fit_window

#include "scripted_dialogs.h"
#include "ui/brackenfold_base.h"
#include "ui/controls.h"
#include "working_folder.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <iostream>
#include <string>
#include <vector>

namespace {

std::string size_of(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// What does not fit, empty where everything does.
std::vector<std::string> misfits(brackenfoldBase& w) {
    std::vector<std::string> found;
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"title", w.labeltitle},
        {"product list", w.combo},
        {"tree button", w.buttonKaisou},
        {"description", w.labelSetumei1},
        {"exit", w.buttonExit},
        {"file button", w.buttonSelfile},
        {"file", w.label0},
        {"mp3 button", w.buttonMP3},
        {"mp3 text", w.labelSetumei2},
        {"rag button", w.buttonRag},
        {"rag text", w.labelSetumei3},
        {"result", w.textStruct},
        {"question label", w.labelQ},
        {"ask button", w.buttonQ},
        {"question", w.textQ}};
    for (const auto& [name, control] : controls) {
        const QRect place(control->mapTo(&w, QPoint(0, 0)), control->size());
        if (!w.rect().contains(place)) found.push_back(std::string(name) + " outside the window");
        const bool area = control == w.textStruct || control == w.textQ; // their least below
        if (!area && !ui::shows_whole(*control)) found.push_back(std::string(name) + " cut");
    }
    for (QPlainTextEdit* area : {w.textStruct, w.textQ}) {
        const int zero = std::max(area->fontMetrics().horizontalAdvance(QLatin1Char('0')),
                                  w.fontMetrics().horizontalAdvance(QLatin1Char('0')));
        if (area->viewport()->width() < 40 * zero) {
            found.push_back(area->accessibleName().toStdString() + " under 40 characters");
        }
        if (area->viewport()->height() < 3 * area->fontMetrics().lineSpacing()) {
            found.push_back(area->accessibleName().toStdString() + " under 3 lines");
        }
    }
    const auto* scroll = w.findChild<QScrollArea*>();
    if (scroll->horizontalScrollBar()->isVisible() || scroll->verticalScrollBar()->isVisible()) {
        found.emplace_back("the window scrolls");
    }
    return found;
}

} // namespace

// Resizes `window` every 16 ms for 10 s from the event loop, then fits it once more.
void resize_for_ten_seconds(brackenfoldBase& window) {
    auto* ticks = new QTimer(&window);
    auto* clock = new QElapsedTimer;
    auto* last = new qint64(0);
    auto* longest = new qint64(0);
    clock->start();
    QObject::connect(ticks, &QTimer::timeout, &window, [=, &window] {
        const qint64 now = clock->elapsed();
        *longest = std::max(*longest, now - *last);
        *last = now;
        const int step = static_cast<int>(now / 16 % 40);
        window.resize(700 + 8 * step, 500 + 5 * step);
        if (now < 10'000) return;
        ticks->stop();
        // The pause that the fit waits for, then the one event loop turn that runs it.
        QThread::msleep(300);
        QElapsedTimer fit;
        fit.start();
        QCoreApplication::processEvents();
        std::cout << "10 s of resizing: the longest gap " << *longest << " ms; the fit after it "
                  << fit.elapsed() << " ms" << std::endl;
        delete clock;
        delete last;
        delete longest;
        QApplication::quit();
    });
    ticks->start(16);
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool resizing = argc > 1 && std::string(argv[1]) == "resize";
    const bench_support::WorkingFolder folder("brackenfold-fit");
    if (!folder.made() ||
        !bench_support::write_parts_db(
            "CREATE TABLE seihin (id INTEGER PRIMARY KEY, name, bikou);"
            "INSERT INTO seihin VALUES (1, 'コードレス掃除機', 'ＡＢ－１２型');"
            "CREATE TABLE meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name);")) {
        return 1;
    }
    bench_support::ScriptedDialogs dialogs(QString(), false);
    const gemini::ServiceConfig service{};
    int status = 1;
    {
        brackenfoldBase window({"chat-model", "bench-key", "."}, dialogs, service);
        if (!window.start()) return 1;
        window.show();
        // The window manager places and sizes it, then the fit follows its size.
        QTimer::singleShot(2000, &window, [&] {
            const std::vector<std::string> found = misfits(window);
            std::cout
                << QApplication::font().toString().section(QLatin1Char(','), 0, 1).toStdString()
                << " pt, screen " << size_of(window.screen()->size()) << ", window "
                << size_of(window.size()) << ", result area "
                << window.textStruct->viewport()->width() /
                       window.textStruct->fontMetrics().horizontalAdvance(QLatin1Char('0'))
                << " characters: ";
            if (found.empty()) std::cout << "fits";
            for (std::size_t i = 0; i < found.size(); ++i) std::cout << (i ? "; " : "") << found[i];
            std::cout << std::endl;
            status = found.empty() ? 0 : 1;
            if (!resizing) QApplication::quit();
        });
        if (resizing) {
            QTimer::singleShot(2100, &window, [&] { resize_for_ten_seconds(window); });
        }
        QApplication::exec();
    }
    return status;
}
