#pragma once

// The one-shot binary replies of room reads ("rerovev-read-<k>.bin"): each slot is served at most
// once and only before its deadline. Any thread; every access takes the slots' own lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::editor {

inline constexpr int kReplySlotCount = 4;
inline constexpr std::chrono::seconds kReplySlotLifetime{2};

class ReplySlots {
public:
    using Clock = std::chrono::steady_clock;

    // Numbers the reply n (1, 2, …), stores it as "rerovev-read-<n>.bin" in slot (n − 1) mod 4,
    // replacing what was there, and returns its name. The slots are used in turn so that a page
    // that fetches promptly never loses a reply to a later one.
    std::string put(std::vector<std::uint8_t> bytes, Clock::time_point now);

    // The bytes of the slot named `name`, emptied in any case; nothing when no slot has that
    // name or its deadline has passed.
    std::optional<std::vector<std::uint8_t>> take(const std::string& name, Clock::time_point now);

private:
    struct Slot {
        std::string name; // empty when free
        std::vector<std::uint8_t> bytes;
        Clock::time_point deadline{};
    };

    std::mutex lock_;
    std::array<Slot, kReplySlotCount> slots_;
    std::uint64_t serial_ = 0;
};

} // namespace kirvo::editor
