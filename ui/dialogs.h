#pragma once
// The seam between the window and its modal dialogs, so that tests can script them.

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QPagedPaintDevice;
class QWidget;

namespace ui {

// The title of the info box. An empty title would not stay empty: the window system is then
// given the application's name. One blank shows as a blank title bar.
inline constexpr const char* k_blank_title = " ";

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal box titled "error" with an error icon and one OK button.
    virtual void error_box(QWidget* parent, const QString& text) = 0;
    // Modal box with the empty title, an information icon and one OK button.
    virtual void info_box(QWidget* parent, const QString& text) = 0;
    // Modal open dialog for one existing file; the empty text when cancelled.
    virtual QString open_file(QWidget* parent, const QString& folder, const QString& filter) = 0;
    // What a save dialog gave: the path (empty when cancelled) and which of the filters the
    // user had chosen.
    struct SaveChoice {
        QString path;
        QString filter;
    };
    // Modal save dialog, at `suggested` (a folder and a file name), offering `filters` (the
    // first chosen); it asks before a file is replaced.
    virtual SaveChoice save_file(QWidget* parent, const QString& suggested,
                                 const QStringList& filters) = 0;
    // The print dialog with its preview: `paint` puts the pages on the device it is given (the
    // preview's, then the printer's or the PDF file's), as often as the dialog asks.
    virtual void print(QWidget* parent,
                       const std::function<void(QPagedPaintDevice& device)>& paint) = 0;
};

// Sets up the open dialog: one existing file, Qt's own dialog (so that the filter heeds
// letter case on every desktop), the filter matched with letter case heeded.
void configure_open_dialog(QFileDialog& dialog);

// The open dialog's size on a screen with `room` (its available area): two thirds of it, at
// least k_least_open_dialog_size, never more than the room.
inline constexpr QSize k_least_open_dialog_size{800, 500};
QSize open_dialog_size(QSize room);

// Keeps Qt's own settings (the file dialog's history) from being written to disk.
void discard_toolkit_settings();

// The real dialogs, over QMessageBox and QFileDialog.
class QtDialogs final : public Dialogs {
public:
    void error_box(QWidget* parent, const QString& text) override;
    void info_box(QWidget* parent, const QString& text) override;
    QString open_file(QWidget* parent, const QString& folder, const QString& filter) override;
    SaveChoice save_file(QWidget* parent, const QString& suggested,
                         const QStringList& filters) override;
    void print(QWidget* parent,
               const std::function<void(QPagedPaintDevice& device)>& paint) override;
};

} // namespace ui
