/*
 * Makes the holders of a group's tickets run one at a time, in the order `take` numbered them:
 * `wait` blocks until `served` reaches the ticket, and `done` advances it and wakes all waiters,
 * since they share one condition variable.
 */
#include "master_services/GroupTurns.h"

namespace kirvo {

std::uint64_t GroupTurns::take(const std::string& groupId) {
    std::lock_guard lock(mutex_);
    return lanes_[groupId].issued++;
}

void GroupTurns::wait(const std::string& groupId, std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] {
        const auto it = lanes_.find(groupId);
        return it == lanes_.end() || it->second.served == ticket;
    });
}

bool GroupTurns::done(const std::string& groupId, std::uint64_t ticket) {
    {
        std::lock_guard lock(mutex_);
        const auto it = lanes_.find(groupId);
        if (it == lanes_.end() || it->second.served != ticket) return false;
        // With `issued` 2 and `served` 1, this makes both 2 and drops the lane, so the group's
        // next ticket is 0 again.
        if (++it->second.served == it->second.issued) lanes_.erase(it);
    }
    turn_.notify_all();
    return true;
}

} // namespace kirvo
