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

constexpr int k_offers_a_batch = 5000;

QString shown(QStringView entry) {
    return entry.size() > k_shown_chars ? entry.left(k_shown_chars).toString() + QStringLiteral("…")
                                        : entry.toString();
}

} // namespace

// The offers for the text typed so far: the entries' text whole for the edit, cut for the list.
class ProductFinder::Offers final : public QAbstractListModel {
public:
    Offers(std::shared_ptr<const ProductEntries> entries, QObject* parent)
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
        const QStringView entry = entries_->text(rows_[static_cast<std::size_t>(index.row())]);
        if (role == Qt::EditRole) return entry.toString();
        if (role == Qt::DisplayRole) return shown(entry);
        return {};
    }

private:
    std::shared_ptr<const ProductEntries> entries_;
    std::vector<int> rows_;
};

ProductFinder::ProductFinder(std::shared_ptr<const ProductEntries> entries, QLineEdit& edit)
    : QObject(&edit), edit_(edit), entries_(std::move(entries)),
      offers_(new Offers(entries_, this)), completer_(new QCompleter(offers_, this)) {
    // Shown as they are: the offers are chosen here, not by the completer's own prefix rule.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setCompletionRole(Qt::EditRole);
    completer_->setMaxVisibleItems(12);
    // The edit's own completer: Return and Escape then go to the pop-up while it is up, and a
    // picked offer's whole text (its edit role) goes into the edit.
    edit_.setCompleter(completer_);
    // Hundreds of thousands of offers are laid out a batch at a time from the event loop, so
    // that the pop-up shows at once and keys are taken while the rest are laid out.
    if (auto* list = qobject_cast<QListView*>(completer_->popup())) {
        list->setUniformItemSizes(true);
        list->setLayoutMode(QListView::Batched);
        list->setBatchSize(k_offers_a_batch);
    }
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
    offers_->show(offers_for(*entries_, text));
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
