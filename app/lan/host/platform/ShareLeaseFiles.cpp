#include "lan/host/ShareLeases.h"

#include <unistd.h>

#include "unix/PrivateFiles.h"
#include "unix/UniqueFd.h"

namespace kirvo::lan {
namespace {

class LockedFile final : public HeldLease {
public:
    explicit LockedFile(kirvo::platform::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    kirvo::platform::UniqueFd fd_; // closing it releases the lock
};

class ShareLeaseFiles final : public ShareLeases {
public:
    std::unique_ptr<HeldLease> take(const std::string& root) override {
        // The room directory belongs to the real user (the room client's rule).
        auto fd = kirvo::platform::openPrivateLock(root + "/" + std::string(fileName), ::getuid());
        if (!fd.valid() || !kirvo::platform::tryLockExclusive(fd.get())) return nullptr;
        return std::make_unique<LockedFile>(std::move(fd));
    }
};

} // namespace

std::unique_ptr<ShareLeases> fileShareLeases() {
    return std::make_unique<ShareLeaseFiles>();
}

} // namespace kirvo::lan
