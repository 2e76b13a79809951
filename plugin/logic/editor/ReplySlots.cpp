#include "logic/editor/ReplySlots.h"

#include <algorithm>
#include <utility>

namespace kirvo::editor {

std::string ReplySlots::put(std::vector<std::uint8_t> bytes, Clock::time_point now) {
    std::vector<std::uint8_t> previous;
    const std::scoped_lock guard(lock_);
    const auto n = ++serial_;
    auto& slot = slots_[(n - 1) % kReplySlotCount];
    // A fresh name each time: a late fetch of an older reply never receives a newer one.
    slot.name = "rerovev-read-" + std::to_string(n) + ".bin";
    previous = std::exchange(slot.bytes, std::move(bytes));
    slot.deadline = now + kReplySlotLifetime;
    return slot.name;
}

std::optional<std::vector<std::uint8_t>> ReplySlots::take(const std::string& name, Clock::time_point now) {
    std::vector<std::uint8_t> bytes;
    {
        const std::scoped_lock guard(lock_);
        const auto slot = std::ranges::find(slots_, name, &Slot::name);
        if (name.empty() || slot == slots_.end()) return std::nullopt;
        bytes = std::move(slot->bytes);
        slot->bytes = {};
        slot->name.clear();
        if (now >= slot->deadline) return std::nullopt; // the dropped bytes are freed outside the lock
    }
    return bytes;
}

} // namespace kirvo::editor
