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

    // Stores the reply in a free or expired slot (else the oldest one) and returns its name.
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
    std::uint64_t nextId_ = 0;
};

} // namespace kirvo::editor
