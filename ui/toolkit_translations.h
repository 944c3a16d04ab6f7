#pragma once
// Qt's own texts (the file dialog's buttons, the message boxes' OK, the text areas' context
// menu) in the language of the user's locale, from the catalogue Qt ships.

class QCoreApplication;
class QLocale;
class QTranslator;

namespace ui {

// Loads Qt's "qtbase" catalogue for `locale` from the folder Qt reports for its translations
// and installs it in `application`, which owns it. Without a catalogue for that language
// (English, or the translations not installed) Qt's texts stay as Qt ships them and nothing is
// installed (nullptr).
QTranslator* install_toolkit_translations(QCoreApplication& application, const QLocale& locale);

} // namespace ui
