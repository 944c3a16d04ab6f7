/*
 * Builds the display names of results and keeps a bounded queue of them with a cursor, which
 * keep() sets on the newest and step() moves one place at a time.
 */
#include "ui/result_history.h"

namespace ui {

QString label_of(const KeptResult& result) {
    QString what;
    switch (result.kind) {
    case KeptResult::Kind::tree:
        what = QStringLiteral("階層図 ") + result.about;
        break;
    case KeptResult::Kind::transcript:
        what = QStringLiteral("文字起こし ") + result.about;
        break;
    case KeptResult::Kind::answer:
        what = QStringLiteral("回答 ") + result.about;
        break;
    case KeptResult::Kind::where_used:
        what = QStringLiteral("使用先 ") + result.about;
        break;
    }
    // A long question or name is named by its start.
    constexpr qsizetype shown = 40;
    // The cut counts the kind's word too and comes before the time is added, so the time is shown
    // whole.
    if (what.size() > shown) what = what.left(shown) + QStringLiteral("…");
    return what + QStringLiteral("（") + result.at.toString(QStringLiteral("HH:mm:ss")) +
           QStringLiteral("）");
}

bool ResultHistory::keep(KeptResult result) {
    if (result.text.size() > most_bytes_) return false;
    bytes_ += result.text.size();
    kept_.push_back(std::move(result));
    // The new result fits the byte bound alone, so the loop ends before dropping it: with a bound
    // of 10, sizes 4 and 5 kept and 6 added, both old ones go. Pointers that step() or current()
    // gave to a dropped result dangle from here on.
    while (kept_.size() > k_most_kept || bytes_ > most_bytes_) {
        bytes_ -= kept_.front().text.size();
        kept_.pop_front();
    }
    current_ = kept_.size() - 1;
    return true;
}

const KeptResult* ResultHistory::step(int by) {
    if (kept_.empty()) return nullptr;
    if (by < 0 && current_ == 0) return nullptr;
    if (by > 0 && current_ + 1 >= kept_.size()) return nullptr;
    current_ = by < 0 ? current_ - 1 : current_ + 1;
    return &kept_[current_];
}

const KeptResult* ResultHistory::current() const {
    return kept_.empty() ? nullptr : &kept_[current_];
}

} // namespace ui
