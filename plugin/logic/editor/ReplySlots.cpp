#include "logic/editor/ReplySlots.h"

#include <algorithm>

namespace kirvo::editor {

std::string ReplySlots::put(std::vector<std::uint8_t> bytes, Clock::time_point now) {
    const std::scoped_lock guard(lock_);
    auto slot = std::ranges::find_if(slots_, [&](const Slot& s) { return s.name.empty() || s.deadline <= now; });
    if (slot == slots_.end()) slot = std::ranges::min_element(slots_, {}, &Slot::deadline);
    // A fresh name each time: a late fetch of an older reply never receives a newer one.
    slot->name = "rerovev-read-" + std::to_string(nextId_++) + ".bin";
    slot->bytes = std::move(bytes);
    slot->deadline = now + kReplySlotLifetime;
    return slot->name;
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
