/*
 * A first-in, first-out ring over preallocated slots; the separate count tells full from empty
 * when the read and write indices meet.
 */
#include "por/PorHandle.h"

namespace kirvo::por {

bool PendingRing::push(owner::OwnedResult&& answer) noexcept {
    if (count_ == slots_.size()) return false;
    slots_[write_] = std::move(answer);
    write_ = (write_ + 1) % slots_.size();
    ++count_;
    return true;
}

void PendingRing::pop() noexcept {
    if (count_ == 0) return;
    slots_[read_] = owner::OwnedResult{};
    read_ = (read_ + 1) % slots_.size();
    --count_;
}

} // namespace kirvo::por
