#pragma once
// Questions over one document: the set-up (load, split, embed, index) and the pipeline that
// answers each question from the ten nearest chunks.

#include "documents/splitter.h"
#include "documents/vector_index.h"
#include "gemini/client.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace documents {

inline constexpr const char* k_embedding_model = "gemini-embedding-001";
inline constexpr std::size_t k_retrieved_chunks = 10;
inline constexpr double k_answer_temperature = 0.0;

// The answer prompt: eleven lines, each indent eight blanks; it begins with a line break and
// ends with eight blanks.
inline constexpr std::string_view k_answer_template =
    "\n"
    "        あなたは質問応答アシスタントです。以下の取り出した文脈を元に質問に答えてください。\n"
    "        もし文脈に答えがなければ、わからないと答えてください。\n"
    "\n"
    "\n"
    "        文脈:\n"
    "        {context}\n"
    "\n"
    "        質問:\n"
    "        {question}\n"
    "        ";

// The template with {context} and {question} replaced in one pass: the values are inserted as
// they stand and never searched for slots themselves.
std::string fill_answer_prompt(std::string_view context, std::string_view question);

// The retrieved chunks as the model sees them: numbered, separated by blank lines, each with
// its page when it comes from a PDF.
std::string render_context(const std::vector<const Chunk*>& chunks);

// Each chunk's first and last line in `text` (1-based), the chunks as split_text_at cut it.
struct LineSpan {
    int first = 0;
    int last = 0;
};
std::vector<LineSpan> line_spans(std::string_view text, const std::vector<TextChunk>& chunks);

// The passages the last answer was drawn from: its question, and the chunks the prompt held,
// nearest first, with their distances.
struct AnswerSources {
    std::string question;
    std::vector<Neighbour> passages;
};

class QuestionPipeline {
public:
    // Loads, splits and embeds the document at `path` and builds its index. Fails before any
    // chunk is embedded when `chat_model` is empty, and when the document yields no chunk.
    static std::unique_ptr<QuestionPipeline> build(const std::string& path,
                                                   const std::string& api_key,
                                                   std::string chat_model,
                                                   const gemini::ServiceConfig& service);

    // One embed request for the question, an exact search, one chat request. Catches nothing;
    // the pipeline stays usable after a failure.
    gemini::ModelReply ask(const std::string& question);

    const VectorIndex& index() const { return *index_; }

    // The sources of the last answer that came back (none before the first); the passages
    // point into the index and live as long as the pipeline.
    const std::optional<AnswerSources>& last_sources() const { return last_sources_; }

private:
    QuestionPipeline(gemini::GeminiClient client, std::string chat_model,
                     std::unique_ptr<VectorIndex> index);

    gemini::GeminiClient client_;
    std::string chat_model_;
    std::unique_ptr<VectorIndex> index_;
    std::optional<AnswerSources> last_sources_;
};

} // namespace documents
