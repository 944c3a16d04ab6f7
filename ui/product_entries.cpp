#include "ui/product_entries.h"

#include <algorithm>

namespace ui {
namespace {

// The search form of one code unit (search_form).
char16_t folded(char16_t u) {
    if (u < 0x80) return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 0x20) : u;
    if ((u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) ||
        (u >= 0xFF41 && u <= 0xFF5A)) {
        u = static_cast<char16_t>(u - 0xFEE0); // full-width digit or Latin letter
        return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 0x20) : u;
    }
    if (u < 0x0250) return QChar(u).toCaseFolded().unicode(); // the Latin blocks
    return u;
}

void fold(QChar* begin, QChar* end) {
    for (QChar* c = begin; c != end; ++c) *c = QChar(folded(c->unicode()));
}

// Decodes valid UTF-8 into `text` and its search form into `form` (room for as many code units
// as `utf8` has bytes): how many code units each got, or -1 at a byte that is not valid UTF-8,
// where nothing written counts.
qsizetype decode_and_fold(std::string_view utf8, char16_t* text, char16_t* form) {
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = in + utf8.size();
    qsizetype out = 0;
    const auto put = [&](char16_t unit) {
        text[out] = unit;
        form[out] = folded(unit);
        ++out;
    };
    const auto continuation = [&](const unsigned char* at) {
        return at < end && (*at & 0xC0) == 0x80;
    };
    while (in < end) {
        const unsigned char lead = *in;
        if (lead < 0x80) {
            put(lead);
            ++in;
        } else if (lead >= 0xC2 && lead < 0xE0 && continuation(in + 1)) {
            put(static_cast<char16_t>(((lead & 0x1F) << 6) | (in[1] & 0x3F)));
            in += 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && continuation(in + 1) && continuation(in + 2)) {
            const auto c = static_cast<char32_t>(((lead & 0x0F) << 12) | ((in[1] & 0x3F) << 6) |
                                                 (in[2] & 0x3F));
            if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) return -1; // overlong, or a surrogate
            put(static_cast<char16_t>(c));
            in += 3;
        } else if (lead >= 0xF0 && lead < 0xF5 && continuation(in + 1) && continuation(in + 2) &&
                   continuation(in + 3)) {
            const auto c = static_cast<char32_t>(((lead & 0x07) << 18) | ((in[1] & 0x3F) << 12) |
                                                 ((in[2] & 0x3F) << 6) | (in[3] & 0x3F));
            if (c < 0x10000 || c > 0x10FFFF) return -1;
            put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            in += 4;
        } else {
            return -1;
        }
    }
    return out;
}

// Room for `more` code units past the end of `buffer`, growing it by half at least, so that
// appending a million entries copies the buffer a few dozen times rather than a million.
void make_room(QString& buffer, qsizetype more) {
    const qsizetype needed = buffer.size() + more;
    if (needed > buffer.capacity()) buffer.reserve(std::max(needed, buffer.capacity() * 3 / 2));
}

} // namespace

QString search_form(const QString& text) {
    QString form = text;
    fold(form.data(), form.data() + form.size());
    return form;
}

void ProductEntries::append(std::string_view utf8) {
    // A UTF-8 text has at most as many UTF-16 code units as bytes.
    const qsizetype at = text_.size();
    const auto most = static_cast<qsizetype>(utf8.size());
    make_room(text_, most);
    make_room(forms_, most);
    text_.resize(at + most);
    forms_.resize(at + most);
    qsizetype length = decode_and_fold(utf8, reinterpret_cast<char16_t*>(text_.data() + at),
                                       reinterpret_cast<char16_t*>(forms_.data() + at));
    if (length < 0) { // no valid UTF-8: decoded as Qt decodes it, each fault a U+FFFD
        const QString decoded = QString::fromUtf8(QByteArrayView(utf8));
        length = decoded.size();
        std::copy(decoded.begin(), decoded.end(), text_.begin() + at);
        std::copy(decoded.begin(), decoded.end(), forms_.begin() + at);
        fold(forms_.data() + at, forms_.data() + at + length);
    }
    text_.resize(at + length);
    forms_.resize(at + length);
    starts_.push_back(at + length);
}

void ProductEntries::squeeze() {
    text_.squeeze();
    forms_.squeeze();
    starts_.shrink_to_fit();
}

QStringView ProductEntries::text(qsizetype entry) const {
    return QStringView(text_).sliced(start(entry), start(entry + 1) - start(entry));
}

QStringView ProductEntries::form(qsizetype entry) const {
    return QStringView(forms_).sliced(start(entry), start(entry + 1) - start(entry));
}

qsizetype ProductEntries::entry_at(qsizetype at, qsizetype from) const {
    // The last entry that starts at or before `at`: an empty entry starts where the next one
    // does, and holds no position.
    const auto after = std::upper_bound(starts_.begin() + from, starts_.end() - 1, at);
    return static_cast<qsizetype>(after - starts_.begin()) - 1;
}

// One search over all the forms at once: a match that runs past the end of its entry runs into
// the next one, and so does every later match in that entry, so the search goes on from the next
// entry's start. One match is enough for an entry.
std::vector<int> offers_for(const ProductEntries& entries, const QString& typed) {
    std::vector<int> same_id;
    std::vector<int> id_begins;
    std::vector<int> elsewhere;
    if (typed.isEmpty()) return elsewhere;
    const QString needle = search_form(typed);
    const QStringView forms = entries.forms();
    qsizetype from = 0;
    qsizetype entry = 0;
    while (entry < entries.size()) {
        const qsizetype at = forms.indexOf(needle, from);
        if (at < 0) break;
        entry = entries.entry_at(at, entry);
        const qsizetype end = entries.start(entry + 1);
        from = end;
        if (at + needle.size() > end) {
            ++entry;
            continue;
        }
        const QStringView form = entries.form(entry);
        const qsizetype comma = form.indexOf(QLatin1Char(','));
        const QStringView id = comma < 0 ? form : form.left(comma);
        const int index = static_cast<int>(entry);
        if (id == needle) {
            same_id.push_back(index);
        } else if (id.startsWith(needle)) {
            id_begins.push_back(index);
        } else {
            elsewhere.push_back(index);
        }
        ++entry;
    }
    same_id.insert(same_id.end(), id_begins.begin(), id_begins.end());
    same_id.insert(same_id.end(), elsewhere.begin(), elsewhere.end());
    return same_id;
}

ProductListModel::ProductListModel(std::shared_ptr<const ProductEntries> entries, QObject* parent)
    : QAbstractListModel(parent), entries_(std::move(entries)) {}

int ProductListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_->size());
}

QVariant ProductListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= entries_->size()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        return entries_->text(index.row()).toString();
    }
    return {};
}

} // namespace ui
