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
#include <QIcon>
#include <QLocale>
#include <QPixmap>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

namespace {

// The reverse-DNS id of the desktop entry, the icon and the metainfo.
constexpr const char* k_app_id = "io.github.brackenfold.Brackenfold";

} // namespace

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
    // Tied to the installed menu entry: docks and task bars find its name and icon by this id,
    // and the window's class (WM_CLASS "brackenfold") is the entry's StartupWMClass.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(k_app_id));
    QIcon bundled;
    for (const char* size : {"48", "256"}) {
        bundled.addFile(
            QStringLiteral(":/icons/%1-%2.png").arg(QLatin1String(k_app_id), QLatin1String(size)));
    }
    // The window carries the program's own copy of the icon the entry names: handed the
    // theme's icon instead, Qt 6.4's X11 plugin sets an empty _NET_WM_ICON.
    QApplication::setWindowIcon(bundled);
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
