// The real window over the tests' fake service, for bench/liveness/answer-sources.sh: it sets up
// a PDF of 14 pages, page n showing "Page n: ...", whose embeddings put page n at n, and asks a
// question that the fake service puts at 6.3, so that the ten nearest passages are pages 6, 7,
// 5, 8, 4, 9, 3, 10, 2 and 11 in that order. Prints "answered" once the answer is shown and
// runs until the window is closed (60 s at most).
//
//   build/release/bench/liveness/answer_sources_window

#include "scripted_dialogs.h"
#include "support/fake_gemini.h"
#include "support/pdf_maker.h"
#include "ui/brackenfold_base.h"
#include "working_folder.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using bench_support::ScriptedDialogs;

// "Page n..." at (n, 0, ...), the question "Q x" at (x, 0, ...).
std::vector<float> position(const std::string& text) {
    std::vector<float> v(8, 0.0F);
    if (text.starts_with("Page ")) v[0] = std::stof(text.substr(5));
    if (text.starts_with("Q ")) v[0] = std::stof(text.substr(2));
    return v;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bench_support::WorkingFolder folder("brackenfold-sources");
    if (!folder.made() || !bench_support::write_parts_db(bench_support::k_one_product_sql)) {
        return 1;
    }
    std::vector<std::string> pages;
    for (int n = 1; n <= 14; ++n) {
        pages.push_back("Page " + std::to_string(n) + ": the parts of section " +
                        std::to_string(n) + " and how they fit.");
    }
    std::ofstream("manual.pdf", std::ios::binary) << test_support::pdf_of_pages(pages);
    const std::string document = (std::filesystem::current_path() / "manual.pdf").string();

    test_support::FakeGemini fake;
    fake.embedding = position;
    const gemini::ServiceConfig service{fake.base_url()};
    ScriptedDialogs dialogs(QString::fromStdString(document));
    int status = 1;
    {
        brackenfoldBase window({"chat-model", "bench-key", "."}, dialogs, service);
        if (!window.start()) return 1;
        window.show();
        QTimer::singleShot(2000, &window, [&] {
            window.buttonSelfile->click();
            window.buttonRag->click();
            window.textQ->setPlainText(QStringLiteral("Q 6.3"));
            window.buttonQ->click();
            std::cout << "answered" << std::endl;
            status = 0;
        });
        QTimer::singleShot(60000, &application, &QApplication::quit);
        QApplication::exec();
    }
    return status;
}
