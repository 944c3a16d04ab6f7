#include "ui/product_finder.h"

#include "ui/accessible.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMetaObject>

namespace ui {
namespace {

// An offer longer than this is shown cut (the edit still gets it whole): laying out a line of a
// megabyte for each row would stall the list.
constexpr qsizetype k_shown_chars = 300;

QString shown(const QString& entry) {
    return entry.size() > k_shown_chars ? entry.left(k_shown_chars) + QStringLiteral("…") : entry;
}

} // namespace

QString search_form(const QString& text) {
    QString form = text;
    for (QChar& c : form) {
        const char16_t u = c.unicode();
        if ((u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) ||
            (u >= 0xFF41 && u <= 0xFF5A)) {
            c = QChar(static_cast<char16_t>(u - 0xFEE0)); // full-width digit or Latin letter
        }
        if (c.unicode() < 0x0250) c = c.toCaseFolded(); // the Latin blocks
    }
    return form;
}

std::vector<int> offers_for(const std::vector<QString>& entry_forms, const QString& typed) {
    std::vector<int> same_id;
    std::vector<int> id_begins;
    std::vector<int> elsewhere;
    if (typed.isEmpty()) return elsewhere;
    const QString needle = search_form(typed);
    for (std::size_t i = 0; i < entry_forms.size(); ++i) {
        const QString& form = entry_forms[i];
        if (!form.contains(needle)) continue;
        const qsizetype comma = form.indexOf(QLatin1Char(','));
        const QStringView id = comma < 0 ? QStringView(form) : QStringView(form).left(comma);
        if (id == needle) {
            same_id.push_back(static_cast<int>(i));
        } else if (id.startsWith(needle)) {
            id_begins.push_back(static_cast<int>(i));
        } else {
            elsewhere.push_back(static_cast<int>(i));
        }
    }
    same_id.insert(same_id.end(), id_begins.begin(), id_begins.end());
    same_id.insert(same_id.end(), elsewhere.begin(), elsewhere.end());
    return same_id;
}

// The offers for the text typed so far: the entries' text whole for the edit, cut for the list.
class ProductFinder::Offers final : public QAbstractListModel {
public:
    Offers(QStringList entries, QObject* parent)
        : QAbstractListModel(parent), entries_(std::move(entries)) {}

    void show(std::vector<int> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
        const QString& entry = entries_.at(rows_[static_cast<std::size_t>(index.row())]);
        if (role == Qt::EditRole) return entry;
        if (role == Qt::DisplayRole) return shown(entry);
        return {};
    }

private:
    QStringList entries_;
    std::vector<int> rows_;
};

ProductFinder::ProductFinder(const QStringList& entries, QLineEdit& edit)
    : QObject(&edit), edit_(edit), offers_(new Offers(entries, this)),
      completer_(new QCompleter(offers_, this)) {
    forms_.reserve(static_cast<std::size_t>(entries.size()));
    for (const QString& entry : entries) forms_.push_back(search_form(entry));
    // Shown as they are: the offers are chosen here, not by the completer's own prefix rule.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setCompletionRole(Qt::EditRole);
    completer_->setMaxVisibleItems(12);
    // The edit's own completer: Return and Escape then go to the pop-up while it is up, and a
    // picked offer's whole text (its edit role) goes into the edit.
    edit_.setCompleter(completer_);
    if (auto* list = qobject_cast<QListView*>(completer_->popup())) list->setUniformItemSizes(true);
    connect(&edit_, &QLineEdit::textEdited, this, [this](const QString& text) { typed(text); });
    // The edit's own handling drops an offer's text past a length; the whole text, always.
    const auto take = [this](const QModelIndex& index) {
        edit_.setText(index.data(Qt::EditRole).toString());
        describe({});
    };
    const auto highlight = [this](const QModelIndex& index) {
        edit_.setText(index.data(Qt::EditRole).toString());
        describe(QStringLiteral("候補 %1 / %2：%3")
                     .arg(index.row() + 1)
                     .arg(offers_->rowCount({}))
                     .arg(index.data(Qt::DisplayRole).toString()));
    };
    connect(completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this, take);
    connect(completer_, qOverload<const QModelIndex&>(&QCompleter::highlighted), this, highlight);
    // Ahead of the completer's own filter on its pop-up (filters run last installed first).
    completer_->popup()->installEventFilter(this);
}

void ProductFinder::on_return_pick(std::function<void()> picked) {
    on_return_pick_ = std::move(picked);
}

// Return or Enter while the offers show: the highlighted offer, or the first, into the edit,
// and then what Return in the edit means.
bool ProductFinder::eventFilter(QObject* watched, QEvent* event) {
    if (watched != completer_->popup() || event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || offers_->rowCount({}) == 0 ||
        !completer_->popup()->isVisible()) {
        return false;
    }
    QModelIndex offer = completer_->popup()->currentIndex();
    if (!offer.isValid()) offer = offers_->index(0, 0);
    completer_->popup()->hide();
    edit_.setText(offer.data(Qt::EditRole).toString());
    describe({});
    // Once the pop-up has closed and given the focus back: from the event loop.
    if (on_return_pick_) QMetaObject::invokeMethod(this, on_return_pick_, Qt::QueuedConnection);
    return true;
}

void ProductFinder::describe(const QString& text) {
    if (edit_.accessibleDescription() == text) return;
    edit_.setAccessibleDescription(text);
    announce(edit_, text);
}

ProductFinder::~ProductFinder() = default;

bool ProductFinder::offering() const { return completer_->popup()->isVisible(); }

void ProductFinder::typed(const QString& text) {
    offers_->show(offers_for(forms_, text));
    const int count = offers_->rowCount({});
    if (count == 0) {
        completer_->popup()->hide();
        describe({});
        return;
    }
    completer_->complete(); // the pop-up, with no offer chosen yet
    describe(QStringLiteral("候補が %1 件あります").arg(count));
}

} // namespace ui
