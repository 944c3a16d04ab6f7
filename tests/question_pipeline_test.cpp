/*
 * Tests the path from a document file to an answer: the text is cut into chunks, embedded in
 * batches, indexed, searched for the chunks nearest a question, and placed in the prompt for the
 * chat model. The fixture runs a QuestionPipeline against FakeGemini, which records the requests
 * it gets. Its embedding puts paragraph n at position n on one axis, so the expected neighbours
 * and distances can be worked out by hand. A pipeline must be built before ask(), and
 * last_sources() then tells which chunks the last answer rested on. The plain TESTs call the
 * prompt, line and index code directly.
 */
#include "common/utf8.h"
#include "documents/loader.h"
#include "documents/question_pipeline.h"
#include "support/fake_gemini.h"
#include "support/fast_options.h"
#include "support/index_of.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using test_support::FakeGemini;
using Route = FakeGemini::Route;
using namespace std::chrono_literals;

// Paragraph n of a document: about 200 characters, so that every paragraph is one chunk.
std::string paragraph(int n) {
    std::string text = "P" + std::to_string(n) + " ";
    while (common::code_point_count(text) < 200) text += "部品の説明";
    return text;
}

// Embeddings that put paragraph n at (n, 0, ...) and a question "Q x" at (x, 0, ...).
std::vector<float> position_embedding(const std::string& text) {
    // Four components are what dimension() must report later. Text that is neither a paragraph nor
    // a "Q " question stays at the origin.
    std::vector<float> v(4, 0.0F);
    if (text.starts_with("P") || text.starts_with("Q ")) {
        // std::stof stops at the first character that cannot belong to the number, so "Q 7.2
        // {context}" gives 7.2. It throws if no number follows the prefix.
        v[0] = std::stof(text.substr(text.starts_with("P") ? 1 : 2));
    }
    return v;
}

class PipelineTest : public ::testing::Test {
protected:
    PipelineTest() { fake_.embedding = position_embedding; }

    std::string document(int paragraphs) {
        // Each call rewrites the same doc.txt. The blank line after each paragraph fixes the line
        // numbers that the sources are checked against.
        std::string text;
        for (int n = 0; n < paragraphs; ++n) text += paragraph(n) + "\n\n";
        test_support::write_file(dir_ / "doc.txt", text);
        return (dir_ / "doc.txt").string();
    }

    std::unique_ptr<documents::QuestionPipeline> build(const std::string& path,
                                                       std::string model = "chat-model") {
        return documents::QuestionPipeline::build(
            path, "pipeline-key", std::move(model),
            {fake_.base_url(), test_support::fast_client_options(2)});
    }

    FakeGemini fake_;
    test_support::TempDir dir_;
};

TEST(AnswerPrompt, TemplateIsTheFixedElevenLines) {
    // Counted in code points, not bytes, as the template is mostly Japanese. Ten line breaks make
    // eleven lines, the last holding just the eight spaces after {question}.
    EXPECT_EQ(common::code_point_count(documents::k_answer_template), 159U);
    EXPECT_TRUE(documents::k_answer_template.starts_with("\n        あなたは"));
    EXPECT_TRUE(documents::k_answer_template.ends_with("{question}\n        "));
    EXPECT_EQ(
        std::count(documents::k_answer_template.begin(), documents::k_answer_template.end(), '\n'),
        10);
}

TEST(AnswerPrompt, SlotsAreFilledOnceWithValuesAsTheyStand) {
    // Both values contain slot names themselves. Filling one slot and then searching the result
    // for the other would replace the "{question}" that came in with the context.
    const std::string filled =
        documents::fill_answer_prompt("ctx {question} {context}", "q {context} }{");
    EXPECT_EQ(filled,
              "\n"
              "        "
              "あなたは質問応答アシスタントです。以下の取り出した文脈を元に質問に答えてください。\n"
              "        もし文脈に答えがなければ、わからないと答えてください。\n"
              "\n"
              "\n"
              "        文脈:\n"
              "        ctx {question} {context}\n"
              "\n"
              "        質問:\n"
              "        q {context} }{\n"
              "        ");
}

TEST_F(PipelineTest, SetUpEmbedsEveryChunkInBatchesOfHundred) {
    auto pipeline = build(document(250));
    EXPECT_EQ(pipeline->index().size(), 250U);
    EXPECT_EQ(pipeline->index().dimension(), 4U);
    // Batches can be in flight together, so their order of arrival is not fixed. They are sorted
    // before being told apart by index: 250 chunks give 100, 100 and 50, and entry 49 of the third
    // is paragraph 2 * 100 + 49 = 249.
    const auto calls = FakeGemini::in_text_order(fake_.requests(Route::embed));
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].json()["requests"].size(), 100U);
    EXPECT_EQ(calls[2].json()["requests"].size(), 50U);
    EXPECT_EQ(calls[0].json()["requests"][0]["model"], "models/gemini-embedding-001");
    EXPECT_EQ(calls[0].json()["requests"][0]["taskType"], "RETRIEVAL_DOCUMENT");
    EXPECT_EQ(calls[2].json()["requests"][49]["content"]["parts"][0]["text"], paragraph(249));
}

TEST_F(PipelineTest, VectorsFindTheirChunksWhateverOrderTheBatchesAnswerIn) {
    // The batch that holds paragraph 0 answers last; every batch waits a little, so that the
    // batches in flight overlap even on a loaded machine.
    fake_.embed_delay = [](const std::string& first) {
        // The batches begin with paragraphs 0, 100, 200, 300 and 400. Holding back the first one
        // puts its vectors last to arrive, so storing vectors in order of arrival would pair them
        // with the wrong chunks.
        return std::chrono::milliseconds(first.starts_with("P0 ") ? 500 : 100);
    };
    auto pipeline = build(document(450));
    ASSERT_EQ(pipeline->index().size(), 450U);
    EXPECT_EQ(fake_.requests(Route::embed).size(), 5U);
    EXPECT_GE(fake_.max_concurrent(), 2);
    for (int n = 0; n < 450; ++n) {
        const auto found =
            pipeline->index().nearest(position_embedding("P" + std::to_string(n)), 1);
        ASSERT_EQ(found.size(), 1U);
        // The space after the number matters: without it, a search for paragraph 1 would also
        // accept paragraph 10 or 100.
        ASSERT_TRUE(found[0]->text.starts_with("P" + std::to_string(n) + " ")) << n;
    }
}

TEST_F(PipelineTest, QuestionGetsTheTenNearestChunksNearestFirst) {
    auto pipeline = build(document(30));
    // The slot names and the final line break must reach both the embedding request and the prompt
    // unchanged.
    const std::string question = "Q 7.2 {context} と {question}\n";
    const std::string answer = pipeline->ask(question).text;

    const auto embeds = fake_.requests(Route::embed);
    EXPECT_EQ(embeds.back().json()["requests"][0]["taskType"], "RETRIEVAL_QUERY");
    EXPECT_EQ(embeds.back().json()["requests"][0]["content"]["parts"][0]["text"], question);

    const auto chats = fake_.requests(Route::generate);
    ASSERT_EQ(chats.size(), 1U);
    const auto body = chats[0].json();
    EXPECT_EQ(body["generationConfig"]["temperature"], 0);
    ASSERT_EQ(body["contents"].size(), 1U);
    EXPECT_EQ(body["contents"][0]["role"], "user");
    std::string context;
    // Distances from 7.2 are 0.2 to paragraph 7, 0.8 to 8, 1.2 to 6, 1.8 to 9, and so on to 4.8
    // for 12; paragraph 2, at 5.2, is the first left out. The fraction also rules out ties, so the
    // order is fixed.
    const int order[] = {7, 8, 6, 9, 5, 10, 4, 11, 3, 12};
    for (int i = 0; i < 10; ++i) {
        if (i > 0) context += "\n\n";
        context += "[" + std::to_string(i + 1) + "]\n" + paragraph(order[i]);
    }
    const std::string prompt = documents::fill_answer_prompt(context, question);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], prompt);
    EXPECT_EQ(answer, "answer to: " + prompt);

    // The sources kept are the prompt's passages in its order, with the distances the index
    // measured and each paragraph's line in the file (paragraph n stands on line 2n + 1).
    ASSERT_TRUE(pipeline->last_sources().has_value());
    const documents::AnswerSources& sources = *pipeline->last_sources();
    EXPECT_EQ(sources.question, question);
    ASSERT_EQ(sources.passages.size(), 10U);
    for (std::size_t i = 0; i < 10; ++i) {
        const documents::Neighbour& passage = sources.passages[i];
        EXPECT_EQ(passage.chunk->text, paragraph(order[i])) << i;
        // The index reports the squared distance, without a root: for paragraph 8 that is (8 -
        // 7.2)² = 0.64.
        EXPECT_FLOAT_EQ(passage.distance, std::pow(static_cast<float>(order[i]) - 7.2F, 2.0F));
        // Page 0 marks a chunk from a text without pages, which is placed by its lines instead.
        EXPECT_EQ(passage.chunk->page, 0);
        EXPECT_EQ(passage.chunk->first_line, 2 * order[i] + 1);
        EXPECT_EQ(passage.chunk->last_line, 2 * order[i] + 1);
    }
}

// Each chunk's lines, counted once over the text, are those of its place in it: against a count
// of the line breaks before its first and its last character, on texts of short and long lines,
// paragraphs, Japanese and none; a text without line breaks is line 1 throughout, in one line of
// 4 MB too.
TEST(ChunkLines, AreTheLinesOfTheChunksPlaceInTheText) {
    std::string mixed;
    for (int n = 0; n < 300; ++n) {
        // n = 0 is a multiple of 7, so the text starts with two line breaks and the first chunk's
        // lines are tested against leading blank space too.
        mixed += n % 7 == 0 ? "\n\n" : n % 3 == 0 ? "\n" : " ";
        mixed +=
            n % 2 == 0 ? "部品の説明。" + std::to_string(n) : "a line of text " + std::to_string(n);
    }
    std::string long_lines;
    for (int n = 0; n < 20; ++n) long_lines += std::string(700, 'x') + "\n";
    for (const std::string& text : {mixed, long_lines, std::string(2000, 'y')}) {
        std::u32string points;
        // Chunk offsets count code points, so the text is decoded first; a byte position would be
        // too large after any Japanese character.
        for (std::size_t at = 0; at < text.size();) points += common::next_code_point(text, at);
        const std::vector<documents::TextChunk> chunks = documents::split_text_at(text);
        const std::vector<documents::LineSpan> spans = documents::line_spans(text, chunks);
        ASSERT_EQ(spans.size(), chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const std::size_t length = common::code_point_count(chunks[i].text);
            const auto line_of = [&](std::size_t at) {
                return 1 + static_cast<int>(std::count(
                               points.begin(), points.begin() + static_cast<long>(at), U'\n'));
            };
            EXPECT_EQ(spans[i].first, line_of(chunks[i].offset)) << i;
            // The last character's own position is offset + length - 1. Counting up to offset +
            // length would take in a line break that is itself the last character and give a line
            // too many.
            EXPECT_EQ(spans[i].last, line_of(chunks[i].offset + length - 1)) << i;
        }
    }
    const std::string one_line(4 * 1024 * 1024 - 16, 'z');
    const auto chunks = documents::split_text_at(one_line);
    for (const documents::LineSpan& span : documents::line_spans(one_line, chunks)) {
        ASSERT_EQ(span.first, 1);
        ASSERT_EQ(span.last, 1);
    }
}

TEST_F(PipelineTest, FewerThanTenChunksAreAllGiven) {
    auto pipeline = build(document(3));
    pipeline->ask("Q 0");
    const std::string prompt =
        fake_.requests(Route::generate).at(0).json()["contents"][0]["parts"][0]["text"];
    for (int n = 0; n < 3; ++n) EXPECT_NE(prompt.find(paragraph(n)), std::string::npos) << n;
    EXPECT_NE(prompt.find("[3]"), std::string::npos);
    // The labels stop at the number of chunks found, so a small document leaves no empty numbered
    // places in the context.
    EXPECT_EQ(prompt.find("[4]"), std::string::npos);
}

TEST_F(PipelineTest, PdfChunksShowTheirPage) {
    const documents::Chunk first{"alpha", 2};
    const documents::Chunk second{"beta", 0};
    EXPECT_EQ(documents::render_context({&first, &second}), "[1] (p. 2)\nalpha\n\n[2]\nbeta");
}

TEST_F(PipelineTest, FailedRunLeavesThePipelineUsable) {
    auto pipeline = build(document(5));
    // The scripted reply serves one request. The question has been embedded and searched by then,
    // yet no sources may be kept, as they are stored just for an answer that arrived.
    fake_.script(Route::generate,
                 {403, FakeGemini::error_body(403, "PERMISSION_DENIED", "denied")});
    EXPECT_THROW(pipeline->ask("Q 1"), gemini::ServiceError);
    EXPECT_FALSE(pipeline->last_sources().has_value()) << "sources of an answer that never came";
    fake_.script(Route::embed,
                 {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", "empty text")});
    EXPECT_THROW(pipeline->ask(""), gemini::ServiceError);
    EXPECT_EQ(pipeline->ask("Q 1").text.substr(0, 11), "answer to: ");
    ASSERT_TRUE(pipeline->last_sources().has_value());
    EXPECT_EQ(pipeline->last_sources()->question, "Q 1");
}

// Distances that overflow leave FAISS's places empty; only real finds are used, and a search
// that finds none fails instead of giving the model an empty context.
TEST(VectorIndex, SearchUsesOnlyChunksAtAFiniteDistance) {
    // Near the top of float's range, about 3.4e38, so its square overflows to infinity. From (0,
    // 0) the third point is therefore not a find, and from (-huge, -huge) even the two small
    // points are out of reach.
    const float huge = 3.0e38F;
    const auto built = test_support::index_of({{0, 0}, {1, 0}, {huge, huge}},
                                              {{"near", 0}, {"next", 0}, {"far", 0}});
    const documents::VectorIndex& index = *built;
    const auto found = index.nearest({0, 0}, 3);
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0]->text, "near");
    EXPECT_EQ(found[1]->text, "next");
    EXPECT_THROW(index.nearest({-huge, -huge}, 3), gemini::ServiceError);
}

TEST_F(PipelineTest, SetUpRefusesEmptyModelAndEmptyDocumentBeforeEmbedding) {
    const std::string path = document(2);
    EXPECT_THROW(build(path, ""), gemini::ServiceError);
    // U+3000 is the ideographic space: a file holding it with ordinary spaces and line breaks
    // counts as having no text.
    test_support::write_file(dir_ / "blank.txt", " \n\n\u3000 ");
    try {
        build((dir_ / "blank.txt").string());
        FAIL() << "no failure";
    } catch (const documents::DocumentError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "no text could be extracted from " + (dir_ / "blank.txt").string());
    }
    // Both refusals come before any request, so neither mistake costs a call to the service.
    EXPECT_TRUE(fake_.requests().empty());
}

} // namespace
