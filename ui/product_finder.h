#pragma once
// Finding a product by any part of its entry: a pop-up of offers under the product list's edit.

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QCompleter;
class QLineEdit;

namespace ui {

// The form in which entries and typed text are compared: Latin letters in one case, and the
// full-width forms of Latin letters and digits as their half-width ones.
QString search_form(const QString& text);

// The entries that hold `typed` anywhere (in search form), as indices in the list's order; none
// for empty text.
std::vector<int> offers_for(const std::vector<QString>& entry_forms, const QString& typed);

// As the user types into `edit`, offers every entry that holds the typed text, in the list's
// order, up to the whole list. The text stays as typed (no inline completion) until an offer is
// picked; then the edit holds exactly that entry's text.
class ProductFinder final : public QObject {
public:
    ProductFinder(const QStringList& entries, QLineEdit& edit);
    ~ProductFinder() override;

    // Whether offers are up: Return then picks one and means nothing more.
    bool offering() const;

private:
    class Offers;

    void typed(const QString& text);

    QLineEdit& edit_;
    std::vector<QString> forms_;
    Offers* offers_;        // owned by this object through Qt's parent ownership
    QCompleter* completer_; // likewise
};

} // namespace ui
