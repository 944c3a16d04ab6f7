/*
 * Answers questions about one document by retrieval. Building loads the document, splits it into
 * chunks, has them embedded and puts the vectors into an index. Asking embeds the question, takes
 * the nearest chunks from that index, writes them into the prompt template and sends the result to
 * the chat model. The index and the client made while building are kept for the questions that
 * follow.
 */
#include "documents/question_pipeline.h"

#include "documents/loader.h"
#include "documents/splitter.h"

namespace documents {

// Walks the template once and never scans what it has inserted, so a document or question that
// itself contains "{question}" keeps it as plain text.
std::string fill_answer_prompt(std::string_view context, std::string_view question) {
    static constexpr std::string_view context_slot = "{context}";
    static constexpr std::string_view question_slot = "{question}";
    std::string filled;
    filled.reserve(k_answer_template.size() + context.size() + question.size());
    std::size_t pos = 0;
    while (pos < k_answer_template.size()) {
        const std::string_view rest = k_answer_template.substr(pos);
        if (rest.starts_with(context_slot)) {
            filled += context;
            pos += context_slot.size();
        } else if (rest.starts_with(question_slot)) {
            filled += question;
            pos += question_slot.size();
        } else {
            filled += k_answer_template[pos++];
        }
    }
    return filled;
}

// Numbers the chunks from 1 in the order given. A chunk from page 3 begins "[1] (p. 3)" on its own
// line; one from a text file has page 0 and gets only the number.
std::string render_context(const std::vector<const Chunk*>& chunks) {
    std::string context;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) context += "\n\n";
        context += "[" + std::to_string(i + 1) + "]";
        if (chunks[i]->page > 0) context += " (p. " + std::to_string(chunks[i]->page) + ")";
        context += "\n";
        context += chunks[i]->text;
    }
    return context;
}

QuestionPipeline::QuestionPipeline(gemini::GeminiClient client, std::string chat_model,
                                   std::unique_ptr<VectorIndex> index)
    : client_(std::move(client)), chat_model_(std::move(chat_model)), index_(std::move(index)) {}

std::unique_ptr<QuestionPipeline> QuestionPipeline::build(const std::string& path,
                                                          const std::string& api_key,
                                                          std::string chat_model,
                                                          const gemini::ServiceConfig& service) {
    // Checked before the document is read or anything is embedded, so a missing setting costs no
    // work.
    if (chat_model.empty()) {
        throw gemini::ServiceError("no model is set for answers (the llm line of conf.txt)");
    }
    gemini::GeminiClient client(api_key, service);

    std::vector<Chunk> chunks;
    for (LoadedText& loaded : load_document(path, service.on_wait)) {
        // Each loaded text is split on its own, so no chunk spans two pages and one page number is
        // right for all its chunks.
        for (std::string& text : split_text(loaded.text))
            chunks.push_back({std::move(text), loaded.page});
    }
    // A PDF of scanned images, for example, can load without error and still yield no text.
    if (chunks.empty()) throw DocumentError("no text could be extracted from " + path);

    // Copies, in the order of the chunks, because the chunks themselves are moved into the builder
    // before the embedding call needs their text.
    std::vector<std::string> texts;
    texts.reserve(chunks.size());
    for (const Chunk& chunk : chunks) texts.push_back(chunk.text);
    // The vectors go straight into the index; a failure drops it half-built.
    VectorIndex::Builder builder(std::move(chunks));
    client.embed_into(k_embedding_model, texts, gemini::TaskType::retrieval_document, builder);
    if (service.on_wait) service.on_wait({common::Work::building_index});
    auto index = std::move(builder).finish();
    return std::unique_ptr<QuestionPipeline>(
        new QuestionPipeline(std::move(client), std::move(chat_model), std::move(index)));
}

gemini::ModelReply QuestionPipeline::ask(const std::string& question) {
    // Uses the same embedding model as the chunks, since vectors of different models cannot be
    // compared; only the task type differs.
    const auto vectors =
        client_.embed(k_embedding_model, {question}, gemini::TaskType::retrieval_query);
    // at(0) throws if no vector came back, where [0] would read past the end.
    const auto nearest = index_->nearest(vectors.at(0), k_retrieved_chunks);
    return client_.chat(chat_model_, fill_answer_prompt(render_context(nearest), question),
                        k_answer_temperature);
}

} // namespace documents
