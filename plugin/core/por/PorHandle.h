#pragma once

// The record behind the opaque kirvo_por_owner handle. Only the kirvo_por_* functions touch it.

#include "kmc/kmc.h"
#include "meter/MeterCore.h"
#include "owner/OwnedResult.h"
#include "owner/ProgrammeOwner.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kirvo::por {

inline constexpr std::uint32_t kHandleTag = 0x504F5231;

/// Answers taken from the owner but not yet delivered, oldest first. Its slots are allocated once.
class PendingRing {
public:
    /// Throws std::bad_alloc.
    explicit PendingRing(std::size_t capacity) : slots_(capacity) {}

    bool empty() const noexcept { return count_ == 0; }
    /// False (answer dropped) when full.
    bool push(owner::OwnedResult&& answer) noexcept;
    owner::OwnedResult& front() noexcept { return slots_[read_]; }
    /// Drops the front answer and releases its payload.
    void pop() noexcept;

private:
    std::vector<owner::OwnedResult> slots_;
    std::size_t write_ = 0;
    std::size_t read_ = 0;
    std::size_t count_ = 0;
};

} // namespace kirvo::por

struct kirvo_por_owner {
    std::uint32_t tag = kirvo::por::kHandleTag; // cleared by destroy
    kirvo::MeterCore* core = nullptr;           // the observed meter core of `host`, not owned
    std::unique_ptr<kirvo::owner::ProgrammeOwner> owner;
    kirvo::por::PendingRing pending;
    bool stopped = false; // stop moved the whole outbox into `pending`
    kmc* host = nullptr;  // counts this handle while it lives

    kirvo_por_owner(kirvo::MeterCore& meter, std::unique_ptr<kirvo::owner::ProgrammeOwner> made, std::size_t slots,
                    kmc* observed)
        : core(&meter), owner(std::move(made)), pending(slots), host(observed) {}
};
