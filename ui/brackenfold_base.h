#pragma once
// The main window: every control, the handlers of its buttons and the rules that enable and
// disable the feature buttons.

#include "common/version.h"
#include "documents/question_pipeline.h"
#include "gemini/client_options.h"
#include "parts/hierarchy.h"
#include "ui/dialogs.h"
#include "ui/fitted_layout.h"
#include "ui/product_entries.h"
#include "ui/result_history.h"

#include <QFont>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QComboBox;
class QPoint;
class QFrame;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStyle;
class QTimer;

namespace ui {
class AnswerSourcesWindow;
class BusyScope;
class FindBar;
class ProductFinder;
class WindowManagerCloseWatch;

// What the window reads of the process-wide settings.
struct WindowSettings {
    std::string mymodel;
    std::string myapi_key;
    std::string iDir; // the directory that holds the program
    // Started from the menu: every console report is also shown in an error box.
    bool reports_in_boxes = false;
};

} // namespace ui

class brackenfoldBase : public QWidget {
public:
    static constexpr const char* winsize = "1024x728";
    static constexpr const char* msg2 = "製品を構成する部品の階層図";
    static constexpr const char* dbname = "partslistdb.sqlite3";
    static constexpr const char* window_title = common::k_window_title;

    // Gives the window its title and size; nothing is built yet. The window makes its Gemini
    // clients from `service` at each press that needs one; it must outlive the window.
    brackenfoldBase(ui::WindowSettings settings, ui::Dialogs& dialogs,
                    const gemini::ServiceConfig& service, QWidget* parent = nullptr);
    ~brackenfoldBase() override;

    // The rest of start-up: the presence check of the parts database (false after its error
    // box: the caller ends the program), then create_widgets and the initial control states.
    // A failure to read the product list propagates.
    bool start();

    void create_widgets();

    // The window manager asks the window to close (on X11 heard even while a box or dialog
    // blocks the window, which Qt would drop): while a handler runs, the close is kept for when
    // it has returned, and its work stops at its next wait; otherwise the window's own close
    // event does it.
    void window_manager_close();
    // Whether the layout is fitted to the window as it is now: no change waits to be fitted to.
    bool layout_fitted() const;
    void buhin_tree_button();
    void file_select_button();
    void clear_textBox();
    void mp3App();
    void ragApp1();
    void ragApp2();
    // What the window offers beyond its buttons, by key and the result area's context menu:
    // the find bar (Ctrl+F), the save dialog for the result (Ctrl+S), its print (Ctrl+P), and the
    // earlier results of this run (Alt+Left, Alt+Right).
    void find_in_result();
    void save_result();
    void print_result(); // Ctrl+P: the print dialog with its preview, to a printer or a PDF
    void earlier_result();
    void later_result();
    // Ctrl+I: the sources of the last answer, in a window of their own (ui/answer_sources.h).
    void show_answer_sources();
    static constexpr QKeyCombination k_sources_key{Qt::CTRL, Qt::Key_I};
    // Ctrl+U: where the part of the tree's current line (or the find bar's text) is used, in
    // every product (ui/where_used.h); Return on a product's line of it shows that tree.
    void where_used();
    static constexpr QKeyCombination k_where_used_key{Qt::CTRL, Qt::Key_U};

    const std::string iDir;

protected:
    // The layout is fitted again, a moment after the window's size, its screen or its font last
    // changed (a drag of the border fits it once, when it stops).
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Return on a product's line of a where-used result in the result area.
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Controls, owned by the window through Qt's parent ownership.
    QFrame* f_title = nullptr;
    QLabel* labeltitle = nullptr;
    QFrame* fsel = nullptr;
    QComboBox* combo = nullptr;
    QPushButton* buttonKaisou = nullptr;
    QLabel* labelSetumei1 = nullptr;
    QPushButton* buttonExit = nullptr;
    QFrame* f_base = nullptr;
    QPushButton* buttonSelfile = nullptr;
    QLabel* label0 = nullptr;
    QLabel* labelOmake = nullptr;
    QPushButton* buttonMP3 = nullptr;
    QLabel* labelSetumei2 = nullptr;
    QPushButton* buttonRag = nullptr;
    QLabel* labelSetumei3 = nullptr;
    QPlainTextEdit* textStruct = nullptr;
    QLabel* labelQ = nullptr;
    QPushButton* buttonQ = nullptr;
    QPlainTextEdit* textQ = nullptr;

    std::string file_path; // the chosen file; empty after a cancelled dialog
    std::unique_ptr<documents::QuestionPipeline>
        rag_chain; // from the first completed document set-up on

private:
    struct BaseFrames {
        QFrame* frame0;
        QFrame* frame1;
        QFrame* frame2;
    };
    // The steps of create_widgets, one per frame, in the order of the layout.
    QGridLayout* build_content();
    void build_f_title(QGridLayout& main_grid);
    void build_fsel(QGridLayout& main_grid, std::shared_ptr<const ui::ProductEntries> entries);
    BaseFrames build_f_base(QGridLayout& main_grid);
    void build_frame0(QFrame& frame0);
    void build_frame1(QFrame& frame1);
    void build_frame2(QFrame& frame2);
    void fit_to_window();
    void refit_soon();
    void connect_buttons();
    void connect_keys();
    void run_handler(void (brackenfoldBase::*handler)());
    void show_result_from_top();
    void show_result_menu(const QPoint& at);
    // What the result area shows, once a handler has put it there: what it is, and what of.
    using ResultKind = ui::KeptResult::Kind;
    // Also keeps the result in the history (`text` as it was put in).
    void shown(ResultKind kind, const QString& about, std::string text);
    // The area holds no handler's result (emptied, or the user's own text).
    void nothing_shown();
    void step_history(int by);
    QString part_for_where_used() const;
    bool open_product_of_use();
    void tree_of_use();
    void tell_history(const QString& label);
    void name_the_document(const std::string& path);

    // Steps the handlers share.
    void make_room_for_new_text();
    // No questions on the old document, and the two feature buttons off until a file is chosen
    // again.
    void forget_the_file();
    bool has_api_key(); // writes the key-missing report when there is none
    // Writes a console report (nothing for empty text), kept for a box when reports_in_boxes.
    void tell(std::string_view text);

    // The service settings for a client of a handler: the injected ones, with the window's wait
    // hook, which keeps the window alive while the handler's requests wait.
    gemini::ServiceConfig service_with_wait_hook();
    common::WaitHook wait_hook();

    ui::WindowSettings settings_;
    ui::Dialogs& dialogs_;
    const gemini::ServiceConfig& service_;
    ui::BusyScope* busy_ = nullptr; // while a handler works
    bool handler_running_ = false;  // from a handler's start to its end, its boxes included
    bool close_requested_ = false;  // during a handler, to be carried out after it
    std::vector<std::string> reports_to_show_;
    ui::FittedLayout layout_; // the controls' sizes, fitted to the window
    QSize fitted_to_;         // the window's size at the last fit
    QFont fitted_font_;       // and its font
    const QStyle* fitted_style_ = nullptr;
    QTimer* refit_timer_ = nullptr; // runs the fit once the window's changes pause
    bool screen_watched_ = false;
    QWidget* content_ = nullptr;    // the laid-out controls, at their fitted size
    QScrollArea* scroll_ = nullptr; // around them
    ui::ProductFinder* product_finder_ = nullptr;
    ui::FindBar* find_bar_ = nullptr;
    ui::AnswerSourcesWindow* answer_sources_ = nullptr;
    std::optional<parts::PartUses> shown_uses_; // the where-used result the area shows
    std::pair<QString, QString> use_to_open_;   // the product's entry and the part, for Return
    std::optional<ResultKind> result_kind_;     // nothing: no handler's result
    QString result_about_; // the product id, the recording's name; empty for an answer
    ui::ResultHistory history_;
    QLabel* history_label_ = nullptr; // over the result area's top for a while after a step
    std::unique_ptr<ui::WindowManagerCloseWatch> close_watch_;
};
