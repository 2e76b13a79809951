#pragma once

// The lease that lets one window of this user share the local room at a time: an exclusive lock
// on "lan-share.lock" in the room's private directory, held from a share's start until its stop.
// The file is never read, written or removed; only the lock matters.

#include <memory>
#include <string>
#include <string_view>

namespace kirvo::lan {

/// A lease taken; released when destroyed.
class HeldLease {
public:
    virtual ~HeldLease() = default;
};

class ShareLeases {
public:
    static constexpr std::string_view fileName = "lan-share.lock";

    virtual ~ShareLeases() = default;
    /// The lease of the room in `root`, or null when another holder has it or the file is not a
    /// private regular file of this user (a link, another owner, group or other permission bits).
    virtual std::unique_ptr<HeldLease> take(const std::string& root) = 0;
};

/// Leases as locked files (platform/ShareLeaseFiles.cpp).
std::unique_ptr<ShareLeases> fileShareLeases();

} // namespace kirvo::lan
