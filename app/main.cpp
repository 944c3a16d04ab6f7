// Brackenfold: reads the settings of the working directory, then shows the main window.

#include "app/settings.h"
#include "ui/brackenfold_base.h"
#include "ui/dialogs.h"
#include "ui/toolkit_translations.h"

#include <QApplication>
#include <QLocale>

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char* argv[]) {
    app::Settings settings;
    try {
        settings = app::load_settings(std::filesystem::current_path());
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }

    QApplication application(argc, argv);
    ui::install_toolkit_translations(application, QLocale());
    ui::QtDialogs dialogs;
    const QByteArray program_dir = QCoreApplication::applicationDirPath().toUtf8();
    brackenfoldBase window({settings.mymodel, settings.myapi_key, program_dir.toStdString()},
                           dialogs);
    try {
        if (!window.start()) return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    window.show();
    return QApplication::exec();
}
