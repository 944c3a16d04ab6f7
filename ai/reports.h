#pragma once
// The console reports of the Gemini functions, written to standard output.

#include <string>
#include <string_view>

namespace ai {

// Written when a Gemini function is used without an API key.
inline constexpr std::string_view k_key_missing_report = "APIキーが設定されていません。\n\n";

// Written when a Gemini request fails inside a handler that catches it.
inline std::string service_failure_report(std::string_view description) {
    std::string report =
        "エラーが発生しました。\nインターネット接続、APIキー、モデル等を確認してください。\n ";
    report += description;
    report += '\n';
    return report;
}

// The prompt that asks for a transcript in the language of the recording.
inline constexpr std::string_view k_transcription_prompt =
    "読み込んだ言語と同じ言語で書き起こしてください。";

} // namespace ai
