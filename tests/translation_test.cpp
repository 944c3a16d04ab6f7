// Under a Japanese locale, Qt's own texts in the window (the file dialog's buttons, the text
// areas' context menu) come from Qt's Japanese catalogue.

#include "support/window_fixture.h"
#include "ui/dialogs.h"
#include "ui/toolkit_translations.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>

#include <memory>

namespace {

using TranslationTest = test_support::WindowFixture;

TEST_F(TranslationTest, ToolkitTextsAreJapaneseUnderAJapaneseLocale) {
    // Must come before the installation, which is given QLocale(), that is, the default set here.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    QTranslator* japanese = ui::install_toolkit_translations(*qApp, QLocale());
    ASSERT_NE(japanese, nullptr) << "Qt's Japanese catalogue (qt6-translations-l10n) is missing";
    make_db();
    auto& w = open_window();

    // What Qt's catalogue says, and that it is not the English text.
    const QString open = QCoreApplication::translate("QFileDialog", "&Open");
    const QString cancel = QCoreApplication::translate("QFileDialog", "Cancel");
    const QString undo = QCoreApplication::translate("QWidgetTextControl", "&Undo");
    const QString select_all = QCoreApplication::translate("QWidgetTextControl", "Select All");
    // translate() hands back the source text when no catalogue has an entry, so only a difference
    // proves that a translation was found. Without these checks the later comparisons could pass
    // with English on both sides.
    EXPECT_NE(open, QStringLiteral("&Open"));
    EXPECT_NE(undo, QStringLiteral("&Undo"));
    EXPECT_NE(select_all, QStringLiteral("Select All"));

    QFileDialog dialog(&w, QString(), dir_.path().c_str(), QStringLiteral("(*.mp3 *.pdf *.txt)"));
    ui::configure_open_dialog(dialog);
    // The button box is a child of Qt's own widget dialog, so its Open button can be read without
    // showing the dialog.
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Open), nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), open);

    // createStandardContextMenu() gives ownership to the caller, hence the unique_ptr.
    const std::unique_ptr<QMenu> menu(w.textStruct->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) texts << action->text();
    // Compares beginnings only, since Qt may append a tab and the shortcut to an action's text, as
    // in "&Undo\tCtrl+Z".
    const auto has = [&](const QString& start) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const QString& t) { return t.startsWith(start); });
    };
    EXPECT_TRUE(has(undo)) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(has(select_all)) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(has(QStringLiteral("&Undo")));
    // The translator and the default locale belong to the whole process, so both are put back for
    // the tests that run after this one.
    QCoreApplication::removeTranslator(japanese);
    QLocale::setDefault(QLocale::c());
}

TEST(ToolkitTranslations, EnglishLocaleKeepsQtsOwnTexts) {
    QTranslator* english =
        ui::install_toolkit_translations(*qApp, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));
    EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "&Undo"), QStringLiteral("&Undo"));
    // Either result is accepted for English: a null pointer when nothing was installed, or a
    // translator that leaves these texts as they are and must be removed again.
    if (english != nullptr) QCoreApplication::removeTranslator(english);
}

} // namespace
