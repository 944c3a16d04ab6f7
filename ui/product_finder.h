#pragma once
// Finding a product by any part of its entry: a pop-up of offers under the product list's edit.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QCompleter;
class QLineEdit;

namespace ui {

// The form in which entries and typed text are compared: Latin letters in one case, and the
// full-width forms of Latin letters and digits as their half-width ones.
QString search_form(const QString& text);

// The entries that hold `typed` anywhere (in search form), as indices: first those whose id (the
// text before the first comma) is the typed text, then those whose id begins with it, then the
// rest, each group in the list's order; none for empty text.
std::vector<int> offers_for(const std::vector<QString>& entry_forms, const QString& typed);

// As the user types into `edit`, offers every entry that holds the typed text, up to the whole
// list. The text stays as typed (no inline completion) until an offer is picked; then the edit
// holds exactly that entry's text. The edit's accessible description tells a reader how many
// offers there are, and which one is highlighted.
class ProductFinder final : public QObject {
public:
    ProductFinder(const QStringList& entries, QLineEdit& edit);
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
    std::vector<QString> forms_;
    Offers* offers_;        // owned by this object through Qt's parent ownership
    QCompleter* completer_; // likewise
    std::function<void()> on_return_pick_;
};

} // namespace ui
