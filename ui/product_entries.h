#pragma once
// The product list's entries, held once for the list and the product finder: their texts one
// after another in one UTF-16 buffer, and their search forms in a second laid out alike.

#include <QAbstractListModel>
#include <QString>
#include <QStringView>

#include <memory>
#include <string_view>
#include <vector>

namespace ui {

// The form in which entries and typed text are compared: Latin letters in one case, and the
// full-width forms of Latin letters and digits as their half-width ones. Each UTF-16 code unit
// becomes one, so a text and its form have the same length.
QString search_form(const QString& text);

class ProductEntries {
public:
    // An entry, from its UTF-8 text.
    void append(std::string_view utf8);
    // Hands back the room that the growth of the buffers kept beyond what they hold.
    void squeeze();

    qsizetype size() const { return static_cast<qsizetype>(starts_.size()) - 1; }
    QStringView text(qsizetype entry) const;
    QStringView form(qsizetype entry) const;
    // Every entry's search form, one after another: entry i at [start(i), start(i + 1)).
    QStringView forms() const { return forms_; }
    qsizetype start(qsizetype entry) const { return starts_[static_cast<std::size_t>(entry)]; }
    // The entry whose form holds the position `at` of forms(), looked for from `from` on.
    qsizetype entry_at(qsizetype at, qsizetype from) const;

private:
    QString text_;
    QString forms_;
    std::vector<qsizetype> starts_{0};
};

// The entries that hold `typed` anywhere (in search form), as indices: first those whose id (the
// text before the first comma) is the typed text, then those whose id begins with it, then the
// rest, each group in the list's order; none for empty text.
std::vector<int> offers_for(const ProductEntries& entries, const QString& typed);

// The product list's model: an entry's text for its display and edit roles.
class ProductListModel final : public QAbstractListModel {
public:
    ProductListModel(std::shared_ptr<const ProductEntries> entries, QObject* parent);

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::shared_ptr<const ProductEntries> entries_;
};

} // namespace ui
