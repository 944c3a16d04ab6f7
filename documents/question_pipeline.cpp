/*
 * Answers questions about one document by retrieving its nearest chunks and putting them in a
 * prompt. build runs once: it loads and splits the document, gives each chunk its page or its
 * lines, and embeds the chunks into an index. ask then embeds the question, searches that index,
 * renders the hits as numbered context and sends the filled template to the chat model. The index
 * owns the chunks, and the hits and the recorded sources only point into it.
 */
#include "documents/question_pipeline.h"

#include "common/utf8.h"
#include "documents/loader.h"
#include "documents/splitter.h"

namespace documents {

std::string fill_answer_prompt(std::string_view context, std::string_view question) {
    static constexpr std::string_view context_slot = "{context}";
    static constexpr std::string_view question_slot = "{question}";
    std::string filled;
    // Too large by just the two slots' 19 bytes, so the string does not regrow.
    filled.reserve(k_answer_template.size() + context.size() + question.size());
    std::size_t pos = 0;
    // `pos` moves through the template and not through `filled`, which is why a question that
    // contains "{context}" stays as typed.
    while (pos < k_answer_template.size()) {
        const std::string_view rest = k_answer_template.substr(pos);
        if (rest.starts_with(context_slot)) {
            filled += context;
            pos += context_slot.size();
        } else if (rest.starts_with(question_slot)) {
            filled += question;
            pos += question_slot.size();
        } else {
            // Copying single bytes keeps the Japanese text whole, since the '{' that opens a slot
            // cannot occur inside a multi-byte UTF-8 sequence.
            filled += k_answer_template[pos++];
        }
    }
    return filled;
}

std::vector<LineSpan> line_spans(std::string_view text, const std::vector<TextChunk>& chunks) {
    std::vector<LineSpan> spans;
    spans.reserve(chunks.size());
    // One pass over the text for all chunks: they begin in order (an overlap begins a chunk
    // before the end of the one before, never before its start), so the position and line
    // counted so far only go forward, and each chunk's end is counted from its start.
    std::size_t byte = 0;  // where `point` begins
    std::size_t point = 0; // code points before `byte`
    int line = 1;          // of `byte`
    // Steps one code point at a time, taking its width from the lead byte, so the text must be
    // valid UTF-8. A line break raises the line only once it is passed, and so counts as part of
    // the line it ends.
    const auto advance = [&](std::size_t& at, std::size_t& points, int& line_of, std::size_t to) {
        while (points < to && at < text.size()) {
            const auto lead = static_cast<unsigned char>(text[at]);
            if (lead == '\n') ++line_of;
            at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            ++points;
        }
    };
    for (const TextChunk& chunk : chunks) {
        if (chunk.offset < point) { // not in order after all: counted again from the start
            byte = 0;
            point = 0;
            line = 1;
        }
        advance(byte, point, line, chunk.offset);
        std::size_t end_byte = byte;
        std::size_t end_point = point;
        int end_line = line;
        // Up to the chunk's last code point: a line break there ends the chunk's last line.
        advance(end_byte, end_point, end_line,
                chunk.offset + common::code_point_count(chunk.text) - 1);
        spans.push_back({line, end_line});
    }
    return spans;
}

std::string render_context(const std::vector<const Chunk*>& chunks) {
    std::string context;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) context += "\n\n";
        // The number is the place in this list, from 1, and not the chunk's place in the document.
        // A first hit from page 3 is headed "[1] (p. 3)".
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
    if (chat_model.empty()) {
        throw gemini::ServiceError("no model is set for answers (the llm line of conf.txt)");
    }
    gemini::GeminiClient client(api_key, service);

    std::vector<Chunk> chunks;
    for (LoadedText& loaded : load_document(path, service.on_wait)) {
        std::vector<TextChunk> split = split_text_at(loaded.text);
        // PDF chunks get zero spans, one per chunk, so that lines[i] exists in both cases.
        const std::vector<LineSpan> lines =
            loaded.page > 0 ? std::vector<LineSpan>(split.size()) : line_spans(loaded.text, split);
        for (std::size_t i = 0; i < split.size(); ++i) {
            chunks.push_back(
                {std::move(split[i].text), loaded.page, lines[i].first, lines[i].last});
        }
    }
    // Reached when every page was dropped or held only white space, as the splitter emits no blank
    // chunks.
    if (chunks.empty()) throw DocumentError("no text could be extracted from " + path);

    // The texts are copied because the chunks themselves are moved into the builder before the
    // embedding call; both keep the same order.
    std::vector<std::string> texts;
    texts.reserve(chunks.size());
    for (const Chunk& chunk : chunks) texts.push_back(chunk.text);
    // The vectors go straight into the index; a failure drops it half-built.
    VectorIndex::Builder builder(std::move(chunks));
    client.embed_into(k_embedding_model, texts, gemini::TaskType::retrieval_document, builder);
    if (service.on_wait) service.on_wait({common::Work::building_index});
    auto index = std::move(builder).finish();
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<QuestionPipeline>(
        new QuestionPipeline(std::move(client), std::move(chat_model), std::move(index)));
}

gemini::ModelReply QuestionPipeline::ask(const std::string& question) {
    // Must use the same embedding model as build, since distances between vectors of different
    // models mean nothing.
    const auto vectors =
        client_.embed(k_embedding_model, {question}, gemini::TaskType::retrieval_query);
    std::vector<Neighbour> measured = index_->nearest_measured(vectors.at(0), k_retrieved_chunks);
    std::vector<const Chunk*> nearest;
    nearest.reserve(measured.size());
    for (const Neighbour& neighbour : measured) nearest.push_back(neighbour.chunk);
    gemini::ModelReply reply = client_.chat(
        chat_model_, fill_answer_prompt(render_context(nearest), question), k_answer_temperature);
    // Recorded only once the chat call has returned: if a request throws, the previous answer's
    // sources stay in place.
    last_sources_ = AnswerSources{question, std::move(measured)};
    return reply;
}

} // namespace documents
