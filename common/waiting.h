#pragma once
// The one hook of every wait: long work calls it often enough that a window can stay painted
// and answering, and tells it what it is doing and how far it is.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace common {

// What a long step is doing.
enum class Work {
    reading_tree,      // the hierarchy walk
    finding_uses,      // done / total: products walked for where a part is used (0: finding them)
    showing_tree,      // done / total: lines of the tree put into the result area
    uploading,         // done / total: bytes of the file sent
    processing_upload, // the service readies the uploaded file
    transcribing,      // waiting for the transcript
    loading_document,  // done / total: pages read
    embedding,         // done / total: chunks embedded
    building_index,
    answering, // waiting for the answer to a question
    saving,    // done / total: lines of the result written to the file the user chose
    printing,  // done / total: pages of the result printed (total 0 while they are counted)
};

struct WorkState {
    Work work;
    std::uint64_t done = 0;
    std::uint64_t total = 0; // 0: no count
    // Above zero while the step waits this much longer before it asks the service again (a
    // back-off after a failure, a quota's hold).
    std::chrono::milliseconds service_wait{0};
    bool for_quota = false; // that wait is the service's quota's: its hold, or its pace
    // A back-off's wait ends in this attempt of `attempts` (0: the wait is not a retry's).
    int attempt = 0;
    int attempts = 0;
};

// Called at least every k_wait_slice by every wait of long work, and when a step begins. It may
// throw (the user cancelled): the work then unwinds as after a failure, with nothing half-done
// left behind. Empty: nobody is told.
using WaitHook = std::function<void(const WorkState&)>;

inline constexpr std::chrono::milliseconds k_wait_slice{50};

// For long work of the program's own between its waits (a million names to count, index, pack
// or free take seconds): tells the hook `state` every `every` steps. A throw from the hook goes
// to the caller of step().
class Pacer {
public:
    Pacer(WaitHook on_wait, WorkState state, std::uint64_t every = 16384)
        : on_wait_(std::move(on_wait)), state_(state), every_(every) {}
    void step() {
        if (++steps_ % every_ == 0 && on_wait_) on_wait_(state_);
    }

private:
    WaitHook on_wait_; // a copy: the caller's may be a temporary
    WorkState state_;
    std::uint64_t every_;
    std::uint64_t steps_ = 0;
};

} // namespace common
