#include "ui/brackenfold_base.h"

#include "common/file_kind.h"
#include "common/utf8.h"
#include "parts/database.h"
#include "parts/hierarchy.h"
#include "ui/accessible.h"
#include "ui/answer_sources.h"
#include "ui/busy_scope.h"
#include "ui/contrast.h"
#include "ui/controls.h"
#include "ui/find_bar.h"
#include "ui/keys.h"
#include "ui/product_finder.h"
#include "ui/qt_text.h"
#include "ui/reports.h"
#include "ui/slot_guard.h"
#include "ui/text_slices.h"
#include "ui/transcription.h"
#include "ui/window_manager_close.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

namespace {

QSize parse_size(const char* text) {
    const QStringList parts = QString::fromLatin1(text).split(QLatin1Char('x'));
    return {parts.at(0).toInt(), parts.at(1).toInt()};
}

// The start size: `wanted`, or the room of the screen where that is smaller (in the screen's
// logical pixels, so that a scaled screen counts as the smaller one it is), leaving room for the
// window manager's title bar and borders, which are not known before the window is shown.
QSize start_size(QSize wanted, const QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) return wanted;
    const QStyle* style = window.style();
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    const QSize frame(2 * border, style->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * border);
    return wanted.boundedTo(screen->availableGeometry().size() - frame);
}

// A document's name in the question area's placeholder is cut after this many characters.
constexpr std::size_t k_shown_name_chars = 80;

// However narrow the window, the product list shows this many characters of an entry.
constexpr int k_least_combo_chars = 20;

// The fit runs again once the window's size, screen or font has stayed this long unchanged.
constexpr std::chrono::milliseconds k_refit_pause{150};

constexpr Qt::Alignment k_west = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment k_north = Qt::AlignTop | Qt::AlignHCenter;

} // namespace

brackenfoldBase::brackenfoldBase(ui::WindowSettings settings, ui::Dialogs& dialogs,
                                 const gemini::ServiceConfig& service, QWidget* parent)
    : QWidget(parent), iDir(settings.iDir), settings_(std::move(settings)), dialogs_(dialogs),
      service_(service) {
    // First: from Qt 6.8 on, setting the title makes and keeps the window's accessible interface
    // even while accessibility is off, and one made before this would be Qt's plain one.
    ui::make_accessible(*this);
    setWindowTitle(QString::fromUtf8(window_title));
    resize(start_size(parse_size(winsize), *this));
}

brackenfoldBase::~brackenfoldBase() = default;

void brackenfoldBase::window_manager_close() {
    if (handler_running_) close_requested_ = true;
}

common::WaitHook brackenfoldBase::wait_hook() {
    return [this](const common::WorkState& state) {
        if (busy_ != nullptr) busy_->waiting(state);
    };
}

gemini::ServiceConfig brackenfoldBase::service_with_wait_hook() {
    gemini::ServiceConfig service = service_;
    service.on_wait = wait_hook();
    return service;
}

bool brackenfoldBase::start() {
    if (!QFileInfo(QString::fromUtf8(dbname)).isFile()) {
        dialogs_.error_box(this, QStringLiteral("partslistdb.sqlite3ファイルが存在しません！"));
        return false;
    }
    create_widgets();
    close_watch_ = ui::WindowManagerCloseWatch::install(*this, [this] { window_manager_close(); });
    make_room_for_new_text();
    combo->setFocus(Qt::OtherFocusReason); // the first thing a user does is pick a product
    return true;
}

// In the order of the layout: the title, the product list read from the database, the product
// choice, then the frames of the lower band and their controls.
void brackenfoldBase::create_widgets() {
    QGridLayout* main_grid = build_content();
    build_f_title(*main_grid);
    auto entries = std::make_shared<ui::ProductEntries>();
    parts::read_product_list(dbname, [&](std::string_view entry) { entries->append(entry); });
    entries->squeeze();
    build_fsel(*main_grid, std::move(entries));
    const BaseFrames frames = build_f_base(*main_grid);
    build_frame0(*frames.frame0);
    build_frame1(*frames.frame1);
    build_frame2(*frames.frame2);
    fit_to_window();
    refit_timer_ = new QTimer(this);
    refit_timer_->setSingleShot(true);
    refit_timer_->setInterval(k_refit_pause);
    connect(refit_timer_, &QTimer::timeout, this, &brackenfoldBase::fit_to_window);
    connect_buttons();
}

void brackenfoldBase::fit_to_window() {
    // A change that leaves the window's size, font and style as the last fit had them (a
    // style's polish as the window shows) asks for nothing: the sizes tried on the way would
    // only disturb what the text areas show.
    if (fitted_to_ == size() && fitted_font_ == font() && fitted_style_ == style()) {
        return;
    }
    fitted_to_ = size();
    fitted_font_ = font();
    fitted_style_ = style();
    // The sizes tried on the way scroll the text areas: each is shown again where it was.
    std::vector<std::pair<QScrollBar*, int>> places;
    for (QPlainTextEdit* area : {textStruct, textQ}) {
        if (area == nullptr) continue;
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            places.emplace_back(bar, bar->value());
        }
    }
    // Without scroll bars while the sizes are tried: the scroll area keeps a bar that a larger
    // size on the way showed, and its smaller view then keeps it after all.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout_.fit(*content_, fitted_to_,
                style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_));
    content_->adjustSize();
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A text area keeps its scroll bar's value through the sizes but may show its lines a line
    // lower: one step away and back lays them out again from that value.
    for (const auto& [bar, value] : places) {
        bar->setValue(value < bar->maximum() ? value + 1 : value - 1);
        bar->setValue(value);
    }
}

bool brackenfoldBase::layout_fitted() const {
    return size() == fitted_to_ && font() == fitted_font_ &&
           (refit_timer_ == nullptr || !refit_timer_->isActive());
}

void brackenfoldBase::refit_soon() {
    if (refit_timer_ != nullptr) refit_timer_->start(); // from now: a later change restarts it
}

void brackenfoldBase::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (size() != fitted_to_) refit_soon();
}

void brackenfoldBase::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refit_soon();
}

bool brackenfoldBase::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textStruct && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier && open_product_of_use()) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void brackenfoldBase::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* window = windowHandle(); window != nullptr && !screen_watched_) {
        screen_watched_ = true;
        connect(window, &QWindow::screenChanged, this, &brackenfoldBase::refit_soon);
    }
}

QGridLayout* brackenfoldBase::build_content() {
    // The window's size never follows the layout: the content sits at its fitted size in a
    // scroll area, so a larger window leaves room right and below, a smaller one scrolls.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetNoConstraint); // no minimum size for the window either
    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area follows the focus (Tab scrolls a control into view); it takes none itself,
    // or keys typed right after the start would go to it instead of the product list.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);

    content_ = new QWidget;
    auto* main_grid = new QGridLayout(content_);
    main_grid->setContentsMargins(0, 0, 0, 0);
    main_grid->setSpacing(0);
    main_grid->setSizeConstraint(QLayout::SetFixedSize);
    scroll->setWidget(content_);
    return main_grid;
}

void brackenfoldBase::build_f_title(QGridLayout& main_grid) {
    f_title = ui::ridge_frame(content_);
    main_grid.addWidget(f_title, 0, 0, k_west);
    labeltitle = ui::sized_label(layout_, f_title, QString::fromUtf8(msg2), 21, 1, k_west);
    ui::grid_of(f_title)->addWidget(labeltitle, 0, 0, Qt::AlignCenter);
}

void brackenfoldBase::build_fsel(QGridLayout& main_grid,
                                 std::shared_ptr<const ui::ProductEntries> entries) {
    fsel = ui::ridge_frame(content_);
    main_grid.addWidget(fsel, 1, 0, k_west);
    auto* grid = ui::grid_of(fsel);
    QLabel* caption = ui::sized_label(layout_, fsel, QStringLiteral("製品の選択"), 12, 1, k_west);
    grid->addWidget(caption, 0, 0, Qt::AlignCenter);
    combo = new QComboBox(fsel);
    caption->setBuddy(combo); // a screen reader names the list by its caption
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert); // typed text never joins the list
    combo->lineEdit()->setCompleter(nullptr);    // and is never completed inline
    combo->lineEdit()->setMaxLength(std::numeric_limits<int>::max()); // entries are not cut
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    layout_.add(ui::Yield::area, [combo = combo](const ui::LayoutUnits& units) {
        combo->setMinimumContentsLength(
            std::max(k_least_combo_chars, static_cast<int>(std::lround(60 * units.chars))));
        // The list keeps its least size hint from the first length it was given, and the grid
        // would keep that room for it: its width is fixed to the one it is given now.
        combo->setFixedWidth(combo->sizeHint().width());
    });
    // The list and the finder read the entries from one store.
    combo->setModel(new ui::ProductListModel(entries, combo));
    combo->setCurrentIndex(-1);
    product_finder_ = new ui::ProductFinder(std::move(entries), *combo->lineEdit()); // the edit's
    grid->addWidget(combo, 0, 1, k_west);
    buttonKaisou = ui::sized_button(layout_, fsel, QStringLiteral("階層図表示ボタン"), 16, 3);
    grid->addWidget(buttonKaisou, 1, 0, Qt::AlignCenter);
    labelSetumei1 = ui::sized_label(
        layout_, fsel,
        QStringLiteral(
            "Quillmarshアプリで作成した製品・部品のデータベースを読み込んで階層図を表示します"),
        106, 5, k_west, /*border=*/0, /*wrap_lines=*/5);
    grid->addWidget(labelSetumei1, 1, 1, Qt::AlignCenter);
    buttonExit = ui::sized_button(layout_, fsel, QStringLiteral("終了"), 16, 1);
    grid->addWidget(buttonExit, 1, 2, Qt::AlignCenter);
}

brackenfoldBase::BaseFrames brackenfoldBase::build_f_base(QGridLayout& main_grid) {
    f_base = ui::ridge_frame(content_);
    main_grid.addWidget(f_base, 2, 0, Qt::AlignCenter);
    auto* grid = ui::grid_of(f_base);
    const BaseFrames frames{ui::ridge_frame(f_base), ui::ridge_frame(f_base),
                            ui::ridge_frame(f_base)};
    grid->addWidget(frames.frame0, 0, 0, 1, 2, Qt::AlignCenter);
    grid->addWidget(frames.frame1, 1, 0, Qt::AlignCenter);
    grid->addWidget(frames.frame2, 1, 1, Qt::AlignCenter);
    return frames;
}

void brackenfoldBase::build_frame0(QFrame& frame0) {
    auto* grid = ui::grid_of(&frame0);
    auto* banner = new QLabel(&frame0);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setTextFormat(Qt::PlainText);
    banner->setText(
        QStringLiteral("------------------------------------------------------------------------"
                       "------------\n以下はお役立ち機能です。　ファイルを選択し、文字起こしと文書"
                       "利用のRAGができます。"));
    QPalette banner_palette = banner->palette();
    // Brown, lightened where the palette is dark enough to make it unreadable.
    banner_palette.setColor(QPalette::WindowText, ui::banner_colour(banner_palette));
    banner->setPalette(banner_palette);
    grid->addWidget(ui::west_block(layout_, &frame0, banner, 76, 2, /*wrap_lines=*/3), 0, 0, 1, 2,
                    k_west);
    buttonSelfile = ui::sized_button(layout_, &frame0, QStringLiteral("ファイルの選択"), 16, 1);
    grid->addWidget(buttonSelfile, 1, 0, Qt::AlignCenter);
    label0 = ui::sized_label(layout_, &frame0, QString(), 123, 1, k_west);
    grid->addWidget(label0, 1, 1, Qt::AlignCenter);
}

void brackenfoldBase::build_frame1(QFrame& frame1) {
    auto* stack = new QVBoxLayout(&frame1);
    stack->setContentsMargins(2, 2, 2, 2);
    stack->setSpacing(0);
    labelOmake = ui::sized_label(layout_, &frame1, QString(), 16, 2, k_north);
    stack->addWidget(labelOmake, 0, Qt::AlignHCenter);
    buttonMP3 = ui::sized_button(layout_, &frame1, QStringLiteral("mp3->文字起こしボタン"), 16, 3);
    stack->addWidget(buttonMP3, 0, Qt::AlignHCenter);
    labelSetumei2 = ui::sized_label(layout_, &frame1,
                                    QStringLiteral("mp3ァイルを読み込んで\n文字起こしを実行します"),
                                    16, 4, k_north);
    stack->addWidget(labelSetumei2, 0, Qt::AlignHCenter);
    buttonRag = ui::sized_button(layout_, &frame1, QStringLiteral("文書利用RAGボタン"), 16, 3);
    stack->addWidget(buttonRag, 0, Qt::AlignHCenter);
    labelSetumei3 = ui::sized_label(layout_, &frame1,
                                    QStringLiteral("文書ファイルの読み込み\nと内容に関する質問 　"),
                                    16, 19, k_north);
    stack->addWidget(labelSetumei3, 0, Qt::AlignHCenter);
}

void brackenfoldBase::build_frame2(QFrame& frame2) {
    auto* grid = ui::grid_of(&frame2);
    textStruct = ui::text_area(layout_, &frame2, 120, 28);
    grid->addWidget(textStruct, 0, 0, 1, 2, Qt::AlignCenter);
    labelQ = ui::sized_label(
        layout_, &frame2,
        QStringLiteral(
            "以下に読み込ませた内容についての質問を記入して実行ボタンを押してください。"),
        60, 1, k_west, /*border=*/1, /*wrap_lines=*/2);
    grid->addWidget(labelQ, 1, 0, k_west);
    buttonQ = ui::sized_button(layout_, &frame2, QStringLiteral("質問を実行"), 16, 1);
    grid->addWidget(buttonQ, 1, 1, k_west);
    textQ = ui::text_area(layout_, &frame2, 120, 8);
    grid->addWidget(textQ, 2, 0, 1, 2, Qt::AlignCenter);
    labelQ->setBuddy(textQ);
    textStruct->setAccessibleName(QStringLiteral("結果"));
    textQ->setAccessibleName(QStringLiteral("質問"));
}

// Runs a handler inside the guard, unless another is running: waiting (input is held off then)
// or showing a dialog or box (which blocks the window), a press may still come another way, over
// the accessibility bus. A close asked for while it ran is carried out after it.
void brackenfoldBase::run_handler(void (brackenfoldBase::*handler)()) {
    if (handler_running_) return;
    handler_running_ = true;
    // Started from the menu there is no standard error either: a failure is shown too.
    ui::run_guarded([this, handler] { (this->*handler)(); },
                    [this](const std::string& description) {
                        if (settings_.reports_in_boxes) reports_to_show_.push_back(description);
                    });
    // Started from the menu, there is no console: each report is shown too, once the handler
    // is done (a box inside it would wait behind the input it holds off), and still as part of
    // it: a close meanwhile is carried out after the boxes, and no other handler starts.
    for (const std::string& text : std::exchange(reports_to_show_, {})) {
        dialogs_.error_box(this, ui::to_qstring(text));
    }
    handler_running_ = false;
    if (close_requested_) {
        close_requested_ = false;
        close();
    }
}

// Which button runs which handler, and the keys that run them too.
void brackenfoldBase::connect_buttons() {
    const std::pair<QPushButton*, void (brackenfoldBase::*)()> handlers[] = {
        {buttonKaisou, &brackenfoldBase::buhin_tree_button},
        {buttonSelfile, &brackenfoldBase::file_select_button},
        {buttonMP3, &brackenfoldBase::mp3App},
        {buttonRag, &brackenfoldBase::ragApp1},
        {buttonQ, &brackenfoldBase::ragApp2},
    };
    for (const auto& [button, handler] : handlers) {
        connect(button, &QPushButton::clicked, this,
                [this, handler = handler] { run_handler(handler); });
    }
    connect(buttonExit, &QPushButton::clicked, this, [this] {
        if (handler_running_) {
            close_requested_ = true; // carried out once the handler has returned
        } else {
            close();
        }
    });
    connect_keys();
}

void brackenfoldBase::connect_keys() {
    // Tab leaves the text areas; the focus follows the layout.
    textStruct->setTabChangesFocus(true);
    textQ->setTabChangesFocus(true);
    const QWidget* order[] = {combo,     buttonKaisou, buttonExit, buttonSelfile, buttonMP3,
                              buttonRag, textStruct,   textQ,      buttonQ};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
    }
    // Return or Enter on a focused button presses it, as Space does.
    for (QPushButton* button : findChildren<QPushButton*>()) ui::press_on_return(*button);
    // Return in the product list's edit shows the tree, as 階層図表示ボタン does; while offers
    // show, of the highlighted or the first one.
    const auto show_tree = [this] { run_handler(&brackenfoldBase::buhin_tree_button); };
    connect(combo->lineEdit(), &QLineEdit::returnPressed, this, [this, show_tree] {
        if (!product_finder_->offering()) show_tree();
    });
    product_finder_->on_return_pick(show_tree);
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, buttonExit, &QPushButton::click);
    // Beyond the buttons: find in the result and save it, by key and by the area's menu.
    find_bar_ = new ui::FindBar(*textStruct, [this] { return result_kind_ == ResultKind::tree; });
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this,
            &brackenfoldBase::find_in_result);
    connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, this, [this] {
        if (find_bar_->isVisible()) {
            find_bar_->next();
        } else {
            find_in_result();
        }
    });
    connect(new QShortcut(QKeySequence::FindPrevious, this), &QShortcut::activated, this, [this] {
        if (find_bar_->isVisible()) find_bar_->previous();
    });
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this,
            [this] { run_handler(&brackenfoldBase::save_result); });
    connect(new QShortcut(QKeySequence::Print, this), &QShortcut::activated, this,
            [this] { run_handler(&brackenfoldBase::print_result); });
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this), &QShortcut::activated, this,
            [this] { run_handler(&brackenfoldBase::earlier_result); });
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), this), &QShortcut::activated, this,
            [this] { run_handler(&brackenfoldBase::later_result); });
    connect(new QShortcut(k_where_used_key, this), &QShortcut::activated, this,
            [this] { run_handler(&brackenfoldBase::where_used); });
    textStruct->installEventFilter(this);
    answer_sources_ = new ui::AnswerSourcesWindow(*this);
    connect(new QShortcut(k_sources_key, this), &QShortcut::activated, this,
            &brackenfoldBase::show_answer_sources);
    history_label_ = new QLabel(textStruct->parentWidget());
    history_label_->setTextFormat(Qt::PlainText);
    history_label_->setAutoFillBackground(true);
    history_label_->setFrameShape(QFrame::StyledPanel);
    history_label_->hide();
    textStruct->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(textStruct, &QWidget::customContextMenuRequested, this,
            &brackenfoldBase::show_result_menu);
    // Ctrl+Return in the question area asks, when asking is possible.
    auto* ask = new QShortcut(textQ);
    ask->setKeys({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    ask->setContext(Qt::WidgetShortcut);
    connect(ask, &QShortcut::activated, this, [this] {
        if (buttonQ->isEnabled()) buttonQ->click();
    });
}

// Before new text takes the result area: no questions on the old document, both areas empty,
// and the two feature buttons off until a file is chosen again.
void brackenfoldBase::make_room_for_new_text() {
    clear_textBox();
    forget_the_file();
}

void brackenfoldBase::forget_the_file() {
    buttonQ->setEnabled(false);
    buttonMP3->setEnabled(false);
    buttonRag->setEnabled(false);
}

void brackenfoldBase::tell(std::string_view text) {
    if (text.empty()) return;
    ui::report(text);
    if (settings_.reports_in_boxes) reports_to_show_.emplace_back(text);
}

bool brackenfoldBase::has_api_key() {
    if (!settings_.myapi_key.empty()) return true;
    tell(ui::k_key_missing_report);
    return false;
}

void brackenfoldBase::buhin_tree_button() {
    const std::string product_id = parts::product_id_from_entry(ui::to_utf8(combo->currentText()));
    if (product_id.empty()) {
        dialogs_.error_box(this, QStringLiteral("製品を選択してください！"));
        return;
    }
    std::string kaisou_tree_text;
    {
        // Until the text is in place: a large tree goes in a slice at a time, and a cancel
        // meanwhile leaves the window as before the press.
        ui::BusyScope busy(*this, busy_, close_requested_);
        parts::WalkOptions walk;
        walk.on_wait = wait_hook();
        kaisou_tree_text = parts::build_hierarchy_text(dbname, product_id, walk);
        ui::replace_text_in_slices(*textStruct, kaisou_tree_text, wait_hook());
        textQ->clear();
        forget_the_file();
    }
    shown(ResultKind::tree, ui::to_qstring(product_id), std::move(kaisou_tree_text));
    show_result_from_top();
}

// The result area at its first line, in view and focused.
void brackenfoldBase::show_result_from_top() {
    textStruct->moveCursor(QTextCursor::Start);
    textStruct->ensureCursorVisible();
    scroll_->ensureWidgetVisible(textStruct);
    textStruct->setFocus(Qt::OtherFocusReason);
}

void brackenfoldBase::clear_textBox() {
    textStruct->clear();
    textQ->clear();
    nothing_shown();
}

void brackenfoldBase::file_select_button() {
    QString folder = ui::to_qstring(iDir + "/data");
    if (!QFileInfo(folder).isDir()) folder = QDir::currentPath();
    // One entry, no description, letter case heeded: only what the extension tests accept.
    const QString chosen = dialogs_.open_file(this, folder, QStringLiteral("(*.mp3 *.pdf *.txt)"));
    file_path = ui::to_utf8(chosen);
    if (!file_path.empty()) {
        label0->setText(chosen);
        buttonMP3->setEnabled(true);
        buttonRag->setEnabled(true);
    } else {
        dialogs_.info_box(this, QStringLiteral("キャンセルしました"));
    }
}

void brackenfoldBase::mp3App() {
    if (!has_api_key()) return;
    if (common::path_extension(file_path) != ".mp3") {
        dialogs_.error_box(this, QStringLiteral("mp3ファイルを選択してください！"));
        return;
    }
    buttonQ->setEnabled(false);
    ui::BusyScope busy(*this, busy_, close_requested_);
    gemini::GeminiClient client(settings_.myapi_key, service_with_wait_hook());
    const gemini::FileRef file = client.upload(file_path);
    try {
        const gemini::ModelReply transcript = ui::transcribe(client, settings_.mymodel, file);
        clear_textBox();
        ui::replace_text_in_slices(*textStruct, transcript.text, wait_hook(),
                                   common::Work::transcribing);
        shown(ResultKind::transcript,
              ui::to_qstring(std::filesystem::path(file_path).stem().string()), transcript.text);
        show_result_from_top();
        tell(ui::early_stop_report(transcript.cut_at_limit, transcript.stop_reason,
                                   transcript.stop_message));
    } catch (const std::exception& e) {
        tell(ui::service_failure_report(ui::description_of(e)));
    }
}

void brackenfoldBase::ragApp1() {
    if (!has_api_key()) return;
    const std::string extension = common::path_extension(file_path);
    if (extension != ".pdf" && extension != ".txt") {
        dialogs_.error_box(this, QStringLiteral("選択されたファイルが適切ではありません！"));
        return;
    }
    {
        // A failure here reaches the slot guard with the earlier pipeline still in place.
        ui::BusyScope busy(*this, busy_, close_requested_);
        rag_chain = documents::QuestionPipeline::build(file_path, settings_.myapi_key,
                                                       settings_.mymodel, service_with_wait_hook());
    }
    answer_sources_->document_replaced();
    dialogs_.info_box(
        this,
        QStringLiteral("文章ファイルの読み込みが完了しました。内容についての質問ができます。"));
    buttonQ->setEnabled(true);
    clear_textBox();
    name_the_document(file_path);
    // Questions come next: their area in view, with the focus.
    scroll_->ensureWidgetVisible(textQ);
    textQ->setFocus(Qt::OtherFocusReason);
}

// The document the questions are about, in the question area while it is empty and in its
// description: the file's name, printable and cut where it is long.
void brackenfoldBase::name_the_document(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const QString about =
        QStringLiteral("「%1」について質問できます")
            .arg(ui::to_qstring(common::printable_line(name, k_shown_name_chars)));
    textQ->setPlaceholderText(about);
    textQ->setAccessibleDescription(about);
}

void brackenfoldBase::ragApp2() {
    textStruct->clear();
    nothing_shown();
    const std::string question = ui::to_utf8(ui::raw_text(*textQ));
    answer_sources_->question_started();
    try {
        ui::BusyScope busy(*this, busy_, close_requested_);
        const gemini::ModelReply answer = rag_chain->ask(question);
        if (const auto& sources = rag_chain->last_sources(); sources.has_value()) {
            answer_sources_->show_answer(ui::to_qstring(answer.text), *sources);
        }
        ui::replace_text_in_slices(*textStruct, answer.text, wait_hook(), common::Work::answering);
        shown(ResultKind::answer, ui::to_qstring(question), answer.text);
        // A reader follows the focus: to the answer, from its start.
        show_result_from_top();
        tell(ui::early_stop_report(answer.cut_at_limit, answer.stop_reason, answer.stop_message));
    } catch (const std::exception& e) {
        tell(ui::service_failure_report(ui::description_of(e)));
    }
}
