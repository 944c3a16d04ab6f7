#pragma once
// Finding a product by any part of its entry: a pop-up of offers under the product list's edit.

#include "ui/product_entries.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QCompleter;
class QLineEdit;

namespace ui {

// As the user types into `edit`, offers every entry that holds the typed text, up to the whole
// list. The text stays as typed (no inline completion) until an offer is picked; then the edit
// holds exactly that entry's text. The edit's accessible description tells a reader how many
// offers there are, and which one is highlighted.
class ProductFinder final : public QObject {
public:
    ProductFinder(std::shared_ptr<const ProductEntries> entries, QLineEdit& edit);
    ~ProductFinder() override;

    // Whether offers are up.
    bool offering() const;

    // Return while the offers are up takes the highlighted offer, or the first, into the edit
    // and then calls `picked` (which shows that product's tree).
    void on_return_pick(std::function<void()> picked);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Offers;

    void typed(const QString& text);
    void describe(const QString& text);

    QLineEdit& edit_;
    std::shared_ptr<const ProductEntries> entries_;
    Offers* offers_;        // owned by this object through Qt's parent ownership
    QCompleter* completer_; // likewise
    std::function<void()> on_return_pick_;
};

} // namespace ui
