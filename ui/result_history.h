#pragma once
// The results shown while the program runs, kept in memory to step back and forth through
// (Alt+Left, Alt+Right). Nothing of them is written anywhere.

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace ui {

// One result as it was shown: its text (UTF-8, as the handler had it), what it is and when.
struct KeptResult {
    enum class Kind { tree, transcript, answer, where_used };
    Kind kind;
    QString about; // the product id, the recording's name, the question
    QDateTime at;
    std::string text;
};

// What a kept result is called, for the eye and for a reader: 「階層図 1（18:02:11）」.
QString label_of(const KeptResult& result);

// At most k_most_kept results and k_most_kept_bytes of their texts: a new result goes on top,
// the oldest go first, and a result larger than the byte bound by itself is not kept at all
// (keep() says so). Stepping moves through them without changing them; a new result makes the
// newest the current one again.
class ResultHistory {
public:
    static constexpr std::size_t k_most_kept = 50;
    static constexpr std::size_t k_most_kept_bytes = std::size_t{256} * 1024 * 1024;

    explicit ResultHistory(std::size_t most_bytes = k_most_kept_bytes) : most_bytes_(most_bytes) {}

    // False: the result alone is past the byte bound and is not kept (those before it stay).
    bool keep(KeptResult result);
    // The result one step older (-1) or newer (+1) than the current one; nothing at either end.
    const KeptResult* step(int by);
    const KeptResult* current() const;
    // 1 for the oldest kept, size() for the newest.
    std::size_t position() const { return current_ + 1; }
    std::size_t size() const { return kept_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t most_bytes_;
    std::deque<KeptResult> kept_; // oldest first
    std::size_t bytes_ = 0;
    std::size_t current_ = 0;
};

} // namespace ui
