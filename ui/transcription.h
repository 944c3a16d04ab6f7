#pragma once
// Transcription of an uploaded recording: the fixed prompt and the request that carries it.

#include "gemini/client.h"

#include <string>
#include <string_view>

namespace ui {

// Asks for a transcript in the language of the recording.
inline constexpr std::string_view k_transcription_prompt =
    "読み込んだ言語と同じ言語で書き起こしてください。";

// The model's transcript of the uploaded `file`: the prompt first, the file second.
inline gemini::ModelReply transcribe(gemini::GeminiClient& client, const std::string& model,
                                     const gemini::FileRef& file) {
    return client.generate(model, k_transcription_prompt, file);
}

} // namespace ui
