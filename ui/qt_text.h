#pragma once
// Conversions between the core's UTF-8 std::string and Qt's text types.

#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>

#include <string>
#include <string_view>

namespace ui {

inline QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The text of an area exactly as typed: no-break spaces and U+2028 stay as they are, and
// block ends (U+2029 inside the document) are line breaks.
inline QString raw_text(const QPlainTextEdit& area) {
    QString text = area.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace ui
