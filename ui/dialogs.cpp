#include "ui/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QSettings>

namespace ui {
namespace {

// A modal box that shows `text` as it is: a message may quote a database's, a file's or the
// service's text, and a box would otherwise take anything that looks like markup for rich text
// (an <img> in it reads the file it names). The format is set before the text ever is.
void show_box(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent) {
    QMessageBox box(icon, title, QString(), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setAccessibleName(text); // a screen reader announces the message, not the title
    box.exec();
}

} // namespace

void QtDialogs::error_box(QWidget* parent, const QString& text) {
    show_box(QMessageBox::Critical, QStringLiteral("error"), text, parent);
}

void QtDialogs::info_box(QWidget* parent, const QString& text) {
    show_box(QMessageBox::Information, QString::fromLatin1(k_blank_title), text, parent);
}

void discard_toolkit_settings() {
    // Qt's file dialog saves its history into QtProject.conf of the user's configuration
    // folder whenever it closes, and offers no switch against it. Pointing Qt's settings at a
    // folder that can never exist makes every such save fail quietly: the program writes no
    // file of its own.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
        }
    }
}

void configure_open_dialog(QFileDialog& dialog) {
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFilter(dialog.filter() | QDir::CaseSensitive);
}

QSize open_dialog_size(QSize room) {
    return (room * 2 / 3).expandedTo(k_least_open_dialog_size).boundedTo(room);
}

QString QtDialogs::open_file(QWidget* parent, const QString& folder, const QString& filter) {
    discard_toolkit_settings();
    QFileDialog dialog(parent, QString(), folder, filter);
    configure_open_dialog(dialog);
    // Qt's own size shows the list's columns cut: two thirds of the screen, within reason.
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) dialog.resize(open_dialog_size(screen->availableGeometry().size()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

Dialogs::SaveChoice QtDialogs::save_file(QWidget* parent, const QString& suggested,
                                         const QStringList& filters) {
    discard_toolkit_settings();
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(filters);
    dialog.selectFile(suggested);
    // The suffix follows the filter chosen ("*.csv"), where the name has none.
    const auto suffix_of = [](const QString& filter) {
        const qsizetype dot = filter.lastIndexOf(QStringLiteral("*."));
        return dot < 0 ? QString() : filter.mid(dot + 2).section(QLatin1Char(')'), 0, 0);
    };
    if (!filters.isEmpty()) dialog.setDefaultSuffix(suffix_of(filters.constFirst()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&](const QString& filter) { dialog.setDefaultSuffix(suffix_of(filter)); });
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) dialog.resize(open_dialog_size(screen->availableGeometry().size()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return {dialog.selectedFiles().constFirst(), dialog.selectedNameFilter()};
}

void QtDialogs::print(QWidget* parent,
                      const std::function<void(QPagedPaintDevice& device)>& paint) {
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(&printer, parent);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&](QPrinter* device) { paint(*device); });
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) dialog.resize(open_dialog_size(screen->availableGeometry().size()));
    dialog.exec();
}

} // namespace ui
