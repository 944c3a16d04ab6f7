/*
 * Writes a text document to a file, as plain text or as one of two CSV tables. The savers share
 * one loop, which walks the document's blocks, lets the saver's own callback turn each into
 * output, and writes that output as UTF-8 in slices, telling a progress hook after each slice. The
 * target is replaced only by the commit at the end, so a throw before it leaves the target alone.
 * A separate check tells whether a path names one of three fixed files in the working directory.
 */
#include "ui/result_file.h"

#include "ui/find_bar.h"
#include "ui/qt_text.h"
#include "ui/where_used.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>

#include <array>
#include <functional>

namespace ui {
namespace {

// Lines converted and written at once, between two tellings of the hook.
constexpr int k_lines_a_slice = 10000;
// Has to be at least the deepest level that tree_line() gives, as a level indexes an array of this
// size at level - 1. It also sets the number of ancestor columns, which is one fewer.
constexpr int k_deepest_level = 5;

// Writes the file through `write_lines`, which gets each block in turn and adds its output to
// the slice; atomic, with the hook told between slices.
void save_atomically(const QTextDocument& document, const QString& path,
                     const common::WaitHook& on_wait, const QByteArray& head,
                     const std::function<void(const QTextBlock&, QString&)>& write_line) {
    // Until commit(), QSaveFile writes to a temporary file, and its destructor discards that file
    // if commit() was not reached. That is what lets a throw below, the hook's included, leave the
    // target unchanged.
    QSaveFile file(path);
    // Only a regular file the user chose: never a device, a pipe or a folder.
    if (QFileInfo(path).isDir()) throw SaveError(path, QStringLiteral("フォルダーです"));
    if (!file.open(QIODevice::WriteOnly)) throw SaveError(path, file.errorString());
    const auto total = static_cast<std::uint64_t>(document.blockCount());
    std::uint64_t done = 0;
    const auto put = [&](const QByteArray& bytes) {
        if (file.write(bytes) != bytes.size()) throw SaveError(path, file.errorString());
    };
    put(head);
    QString slice;
    int in_slice = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        write_line(block, slice);
        ++done;
        // With 25,000 lines, slices go out at 10,000 and 20,000, and the last 5,000 go out after
        // the loop.
        if (++in_slice == k_lines_a_slice) {
            put(slice.toUtf8());
            slice.clear();
            in_slice = 0;
            if (on_wait) on_wait({common::Work::saving, done, total});
        }
    }
    put(slice.toUtf8());
    // Told before commit(), so that a cancel at this last telling still leaves the target as it
    // was.
    if (on_wait) on_wait({common::Work::saving, done, total});
    if (!file.commit()) throw SaveError(path, file.errorString());
}

} // namespace

SaveError::SaveError(const QString& at, const QString& why)
    : std::runtime_error((at + QStringLiteral(": ") + why).toStdString()), path(at), reason(why) {}

void save_text(const QTextDocument& document, const QString& path,
               const common::WaitHook& on_wait) {
    save_atomically(document, path, on_wait, {}, [](const QTextBlock& block, QString& out) {
        // The break goes before each block but the first, so none is added at the end. Text that
        // ends in a line break has an empty last block, and that block brings its break back.
        if (block.blockNumber() > 0) out += QLatin1Char('\n');
        out += block.text();
    });
}

QString csv_field(const QString& text) {
    static const QString needs_quotes = QStringLiteral(",\"\r\n");
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return needs_quotes.contains(c); })) {
        return text;
    }
    QString quoted = text;
    // Inner quotes are doubled before the outer pair goes on, or that pair would be doubled too:
    // 5" pipe becomes "5"" pipe".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void save_tree_csv(const QTextDocument& document, const QString& path,
                   const common::WaitHook& on_wait) {
    static const QString product_prefix = QStringLiteral("製品名：");
    const QString first = document.begin().text();
    // Without the prefix the whole first line serves as the product id. It is quoted once here, as
    // each row repeats it.
    const QString product =
        csv_field(first.startsWith(product_prefix) ? first.mid(product_prefix.size()) : first);
    QString header = QStringLiteral("製品ID,階層,部品名");
    for (int level = 1; level < k_deepest_level; ++level) {
        header += QStringLiteral(",階層%1").arg(level);
    }
    // The names of the lines above, by level: a line's ancestors are the last names seen one
    // level up, two levels up, and so on.
    std::array<QString, k_deepest_level> above;
    save_atomically(document, path, on_wait,
                    "\xEF\xBB\xBF" + (header + QStringLiteral("\r\n")).toUtf8(),
                    [&](const QTextBlock& block, QString& out) {
                        const TreeLine line = tree_line(block.text());
                        if (line.level == 0) return; // the product's line, the empty last line
                        const auto at = static_cast<std::size_t>(line.level - 1);
                        // Kept already quoted, since the rows of parts below copy it as it stands.
                        // Names from a deeper branch already left stay in the array, but a row
                        // reads only the slots above its own level.
                        above[at] = csv_field(line.name);
                        out += product + QLatin1Char(',') + QString::number(line.level) +
                               QLatin1Char(',') + above[at];
                        // Each row gets four ancestor fields so that the columns line up: a part
                        // at level 3 fills 階層1 and 階層2 and leaves the other two empty.
                        for (std::size_t level = 0; level + 1 < above.size(); ++level) {
                            out += QLatin1Char(',');
                            if (level < at) out += above[level];
                        }
                        out += QStringLiteral("\r\n");
                    });
}

void save_uses_csv(const QTextDocument& document, const parts::PartUses& uses, const QString& path,
                   const common::WaitHook& on_wait) {
    const QString name = to_qstring(uses.name);
    // The text's lines follow the uses: two lines of heading, then each product's line and
    // the lines of its places.
    std::size_t product = 0;
    std::size_t use = 0;
    bool first_product = true;
    // The rows' content comes from `uses`; the document's lines only decide when the next place is
    // due, so the two have to be in the same order.
    save_atomically(document, path, on_wait,
                    "\xEF\xBB\xBF" + QStringLiteral("製品ID,製品名,階層,経路\r\n").toUtf8(),
                    [&](const QTextBlock& block, QString& out) {
                        if (block.blockNumber() < 2 || product >= uses.products.size()) return;
                        if (!block.text().startsWith(QChar(u'\u3000'))) { // a product's
                            // The index already stands at the first product, so that product's
                            // line must not move it. An empty last line counts as a product's line
                            // too, but only moves the index past the end and gives no row.
                            if (!first_product) ++product;
                            first_product = false;
                            use = 0;
                            return;
                        }
                        const parts::ProductUses& at = uses.products[product];
                        if (use >= at.uses.size()) return;
                        const parts::PartUse& place = at.uses[use++];
                        out += csv_field(to_qstring(at.product_id)) + QLatin1Char(',') +
                               csv_field(to_qstring(at.product_name)) + QLatin1Char(',') +
                               QString::number(place.level) + QLatin1Char(',') +
                               csv_field(use_path(place, name)) + QStringLiteral("\r\n");
                    });
}

bool is_programs_own_file(const QString& path) {
    const QFileInfo target(path);
    // canonicalFilePath() follows symbolic links but is empty for a file that does not exist, so
    // absoluteFilePath() stands in then. A link to conf.txt is thus matched, and so is the path of
    // an .env not created yet.
    const QString chosen = target.exists() ? target.canonicalFilePath() : target.absoluteFilePath();
    for (const char* own : {"partslistdb.sqlite3", "conf.txt", ".env"}) {
        const QFileInfo file(QDir::current().filePath(QString::fromLatin1(own)));
        const QString name = file.exists() ? file.canonicalFilePath() : file.absoluteFilePath();
        if (chosen == name) return true;
    }
    return false;
}

} // namespace ui
