#pragma once
// The console reports of the Gemini functions, written to standard output.

#include "common/utf8.h"

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

namespace ui {

// Written when a Gemini function is used without an API key.
inline constexpr std::string_view k_key_missing_report = "APIキーが設定されていません。\n\n";

// What a failure says to a person: its own description, or words where the library's would be
// a type name (an allocation that failed says "std::bad_alloc").
inline std::string description_of(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        return "not enough memory to finish this work (the document, the recording or the tree "
               "may be too large for this machine)";
    }
    return failure.what();
}

// Written when a Gemini request fails inside a handler that catches it. The description may
// carry the service's own text, so it is printed as one line without control characters.
inline std::string service_failure_report(std::string_view description) {
    std::string report =
        "エラーが発生しました。\nインターネット接続、APIキー、モデル等を確認してください。\n ";
    report += common::printable_line(description);
    report += '\n';
    return report;
}

// Written after a transcript or an answer that the model cut at its output limit.
inline constexpr std::string_view k_cut_at_limit_report =
    "応答はモデルの出力上限で打ち切られたため、不完全です。\n";

// Written when the user cancelled a handler's work in the progress window.
inline constexpr std::string_view k_cancelled_report = "処理を中止しました。\n";

// Written after a transcript or an answer that the model ended for another reason than its
// natural end or its output limit (SAFETY, RECITATION, OTHER, ...), with the service's own
// explanation when it gives one.
inline std::string stopped_early_report(std::string_view reason, std::string_view message) {
    std::string report = "応答は途中で打ち切られたため、不完全な可能性があります（理由: ";
    report += common::printable_line(reason);
    if (!message.empty()) {
        report += " ";
        report += common::printable_line(message);
    }
    report += "）。\n";
    return report;
}

// Writes a report to standard output at once.
inline void report(std::string_view text) { std::cout << text << std::flush; }

// The notice of a reply the model did not end naturally; empty when it did.
inline std::string early_stop_report(bool cut_at_limit, std::string_view reason,
                                     std::string_view message) {
    if (cut_at_limit) return std::string(k_cut_at_limit_report);
    if (!reason.empty()) return stopped_early_report(reason, message);
    return {};
}

} // namespace ui
