// Brackenfold: reads the settings of the working directory, then shows the main window.

#include "app/settings.h"
#include "gemini/client_options.h"
#include "ui/brackenfold_base.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"
#include "ui/toolkit_translations.h"

#include <QApplication>
#include <QLocale>

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

namespace {

// OpenBLAS, which FAISS brings in, starts a thread per core as it is loaded (before main) and
// lets each spin for a while: about 2 s of CPU at every start, although the program never
// calls BLAS (an exact search for one question does not). It reads its thread count from the
// environment only then, so the program starts itself once more with one thread set, and
// OpenMP's likewise. A count that the user set is kept.
void run_with_one_blas_thread(char* argv[]) {
    if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
    ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
    ::setenv("OMP_NUM_THREADS", "1", 0);
    ::execv("/proc/self/exe", argv);
    // Should the new start fail, this one goes on with OpenBLAS as it is.
}

} // namespace

int main(int argc, char* argv[]) {
    run_with_one_blas_thread(argv);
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
    // Read once, beside the key; the window's clients check it when they are made.
    const char* base_url = std::getenv("GOOGLE_GEMINI_BASE_URL");
    const gemini::ServiceConfig service{base_url != nullptr ? base_url : "", {}, nullptr};
    brackenfoldBase window(
        {settings.mymodel, settings.myapi_key, ui::to_utf8(QCoreApplication::applicationDirPath())},
        dialogs, service);
    try {
        if (!window.start()) return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    window.show();
    return QApplication::exec();
}
