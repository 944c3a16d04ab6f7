// Brackenfold: reads the settings of the working directory, then shows the main window.

#include "app/blas_threads.h"
#include "app/display.h"
#include "app/standard_descriptors.h"
#include "common/utf8.h"
#include "gemini/client_options.h"
#include "settings/settings.h"
#include "ui/brackenfold_base.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "ui/reports.h"
#include "ui/toolkit_translations.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QLocale>
#include <QPixmap>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

namespace {

// The reverse-DNS id of the desktop entry, the icon and the metainfo.
constexpr const char* k_app_id = "io.github.brackenfold.Brackenfold";

// The desktop entry starts the program with this in its environment (and only it): then there
// is no terminal, so the program asks for its working folder and shows what it would only
// have written to standard error or output. Any other value is the terminal start.
bool started_from_the_menu() {
    const char* marker = std::getenv("BRACKENFOLD_LAUNCHED_FROM");
    return marker != nullptr && std::string_view(marker) == "desktop";
}

bool holds_conf_txt(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::exists(folder / "conf.txt", error);
}

// Started from the menu in a folder without conf.txt (the home folder, as a rule): asks for the
// working folder until the chosen one holds conf.txt, and goes there. False when the user
// cancels. The choice is stored nowhere.
bool choose_working_folder(ui::Dialogs& dialogs) {
    std::error_code error;
    QString start = QDir::homePath(); // then the folder last tried
    while (!holds_conf_txt(std::filesystem::current_path(error))) {
        ui::discard_toolkit_settings();
        const QString folder = QFileDialog::getExistingDirectory(
            nullptr,
            QStringLiteral(
                "作業フォルダを選んでください（conf.txt と部品データベースのあるフォルダ）"),
            start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        if (folder.isEmpty()) return false;
        start = folder;
        const std::filesystem::path chosen = ui::to_utf8(folder);
        if (!holds_conf_txt(chosen)) {
            dialogs.error_box(nullptr,
                              QStringLiteral("選んだフォルダに conf.txt がありません。作業フォルダ"
                                             "には conf.txt と部品データベース "
                                             "partslistdb.sqlite3 が要ります：\n") +
                                  folder);
            continue;
        }
        std::filesystem::current_path(chosen, error);
        if (error) {
            dialogs.error_box(nullptr, QStringLiteral("選んだフォルダに移れません：\n") + folder);
        }
    }
    return true;
}

QIcon bundled_icon() {
    QIcon bundled;
    for (const char* size : {"48", "256"}) {
        bundled.addFile(
            QStringLiteral(":/icons/%1-%2.png").arg(QLatin1String(k_app_id), QLatin1String(size)));
    }
    return bundled;
}

// The icon the entry names, from the icon theme where it is installed; the program's own copy
// where the theme has none (a build that is not installed).
QIcon window_icon() { return QIcon::fromTheme(QString::fromLatin1(k_app_id), bundled_icon()); }

// The settings of the working folder; each name that .env may not set is reported on standard
// error.
settings::Settings read_settings() {
    settings::Settings read = settings::load_settings(std::filesystem::current_path());
    for (const std::string& name : read.ignored_in_dotenv) {
        std::cerr << "ignored in .env: " << name << '\n';
    }
    return read;
}

// Ties the program to its installed menu entry: docks and task bars find its name and icon by
// the entry's id, and the window's class (WM_CLASS "brackenfold") is the entry's
// StartupWMClass. Qt's own texts follow the locale.
void take_the_desktops_identity(QApplication& application) {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(k_app_id));
    QApplication::setWindowIcon(window_icon());
    ui::install_toolkit_translations(application, QLocale());
}

// The service's settings from the environment, read once beside the key; the window's clients
// check the base address when they are made.
gemini::ServiceConfig service_from_environment() {
    const char* base_url = std::getenv("GOOGLE_GEMINI_BASE_URL");
    return {base_url != nullptr ? base_url : "", {}, nullptr};
}

} // namespace

int main(int argc, char* argv[]) {
    app::open_closed_standard_descriptors();
    // Before the restart, so that it is said once.
    if (const std::string missing = app::missing_display(); !missing.empty()) {
        std::cerr << missing << '\n';
        return 1;
    }
    app::restart_with_one_blas_thread(argv);
    const bool from_menu = started_from_the_menu();
    settings::Settings settings;
    if (!from_menu) {
        try {
            settings = read_settings();
        } catch (const std::exception& e) {
            // One printable line: it may quote the folder's name or a file's text.
            std::cerr << common::printable_line(ui::description_of(e)) << '\n';
            return 1;
        }
    }

    QApplication application(argc, argv);
    take_the_desktops_identity(application);
    ui::QtDialogs dialogs;
    // A start-up failure: its description on standard error, and from the menu in a box too.
    const auto fail = [&](const std::exception& e) {
        const std::string description = common::printable_line(ui::description_of(e));
        std::cerr << description << '\n';
        if (from_menu) dialogs.error_box(nullptr, ui::to_qstring(description));
        return 1;
    };
    if (from_menu) {
        if (!choose_working_folder(dialogs)) return 1;
        try {
            settings = read_settings();
        } catch (const std::exception& e) {
            return fail(e);
        }
    }
    // A variable of its own: the window keeps a reference to it.
    const gemini::ServiceConfig service = service_from_environment();
    brackenfoldBase window({settings.mymodel, settings.myapi_key,
                            ui::to_utf8(QCoreApplication::applicationDirPath()), from_menu},
                           dialogs, service);
    try {
        if (!window.start()) return 0;
    } catch (const std::exception& e) {
        return fail(e);
    }
    window.show();
    return QApplication::exec();
}
