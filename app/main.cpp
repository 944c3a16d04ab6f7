// Brackenfold: reads the settings of the working directory, then shows the main window.

#include "app/blas_threads.h"
#include "app/settings.h"
#include "app/standard_descriptors.h"
#include "common/utf8.h"
#include "gemini/client_options.h"
#include "ui/brackenfold_base.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "ui/toolkit_translations.h"

#include <QApplication>
#include <QLocale>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char* argv[]) {
    app::open_closed_standard_descriptors();
    app::restart_with_one_blas_thread(argv);
    app::Settings settings;
    try {
        settings = app::load_settings(std::filesystem::current_path());
    } catch (const std::exception& e) {
        std::cerr << common::printable_line(e.what()) << '\n'; // may quote the folder or the file
        return 1;
    }
    for (const std::string& name : settings.ignored_in_dotenv) {
        std::cerr << "ignored in .env: " << name << '\n';
    }

    QApplication application(argc, argv);
    ui::install_toolkit_translations(application, QLocale());
    ui::QtDialogs dialogs;
    // Read once, beside the key; the window's clients check it when they are made.
    const char* base_url = std::getenv("GOOGLE_GEMINI_BASE_URL");
    const gemini::ServiceConfig service{base_url != nullptr ? base_url : "", {}, nullptr};
    brackenfoldBase window(
        {settings.mymodel, settings.myapi_key, ui::to_utf8(QCoreApplication::applicationDirPath())},
        dialogs, service);
    try {
        if (!window.start()) return 0;
    } catch (const std::exception& e) {
        std::cerr << common::printable_line(e.what()) << '\n'; // may quote the folder or the file
        return 1;
    }
    window.show();
    return QApplication::exec();
}
