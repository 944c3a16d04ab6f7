/*
 * Builds the result area's text from a part's uses and reads a part name or product entry back out
 * of single lines of it. Writer and readers share the header and product labels, so the two
 * directions must change together. The readers keep no state and expect a line without its break.
 */
#include "ui/where_used.h"

#include "ui/qt_text.h"

#include <QLocale>

namespace ui {
namespace {

const QString k_header = QStringLiteral("使用先：");
const QString k_product = QStringLiteral("製品：");
const QString k_separator = QStringLiteral(" ＞ ");

QString count(std::size_t n) { return QLocale::system().toString(static_cast<qulonglong>(n)); }

} // namespace

QString use_path(const parts::PartUse& use, const QString& name) {
    QString path;
    for (const std::string& above : use.above) path += to_qstring(above) + k_separator;
    return path + name;
}

QString where_used_text(const parts::PartUses& uses) {
    const QString name = to_qstring(uses.name);
    QString text = k_header + name + QLatin1Char('\n');
    if (uses.products.empty()) return text + name + QStringLiteral(" を使う製品はありません\n");
    // One arg() call fills the three places in a single pass, so a name containing "%2" stays as
    // it is.
    text += QStringLiteral("%1 は %2 製品の %3 か所で使われています\n")
                .arg(name, count(uses.products.size()), count(uses.uses));
    for (const parts::ProductUses& product : uses.products) {
        text += k_product + to_qstring(product.entry) +
                QStringLiteral("（%1 か所）\n").arg(count(product.uses.size()));
        for (const parts::PartUse& use : product.uses) {
            text += QStringLiteral("　階層%1：").arg(use.level) + use_path(use, name) +
                    QLatin1Char('\n');
        }
    }
    return text;
}

QString where_used_name(const QString& first_line) {
    return first_line.startsWith(k_header) ? first_line.mid(k_header.size()) : QString();
}

QString where_used_entry(const QString& line) {
    if (!line.startsWith(k_product)) return {};
    // The last bracket starts the count, since an entry may hold one too: "製品：1,Drill（A）（2 か所）"
    // gives "1,Drill（A）".
    const qsizetype count_at = line.lastIndexOf(QStringLiteral("（"));
    if (count_at < k_product.size()) return {};
    return line.mid(k_product.size(), count_at - k_product.size());
}

} // namespace ui
