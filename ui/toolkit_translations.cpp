/*
 * Loads the catalogue into a translator held by a unique_ptr, so a failed load frees it; the
 * pointer is released only once the application is the parent.
 */
#include "ui/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace ui {

QTranslator* install_toolkit_translations(QCoreApplication& application, const QLocale& locale) {
    auto translator = std::make_unique<QTranslator>();
    // For de_AT the load also tries the less specific qtbase_de.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return nullptr;
    }
    translator->setParent(&application); // lives as long as the application
    QCoreApplication::installTranslator(translator.get());
    return translator.release();
}

} // namespace ui
