#pragma once
// Turns of the uploads that feed one group meter. Several connections feed a group; its core runs
// off the service mutex, so the uploads take tickets under the mutex, in arrival order, and each
// reads, runs and publishes its window only after the one before it has published.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kirvo {

class GroupTurns {
public:
    /** The next ticket of `groupId` (under the service mutex, so tickets follow arrival order).
        Throws std::bad_alloc. */
    std::uint64_t take(const std::string& groupId);
    /** Without the service mutex: returns once every earlier ticket of the group is done. */
    void wait(const std::string& groupId, std::uint64_t ticket);
    /** Ends the turn of `ticket` when it is the group's current one (the next may go); false and
        nothing changed otherwise. */
    bool done(const std::string& groupId, std::uint64_t ticket);

private:
    struct Lane {
        std::uint64_t issued = 0;
        std::uint64_t served = 0;
    };
    std::mutex mutex_;
    std::condition_variable turn_;
    std::map<std::string, Lane> lanes_; ///< only groups with a ticket not yet done
};

} // namespace kirvo
