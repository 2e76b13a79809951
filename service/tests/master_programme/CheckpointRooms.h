#pragma once
// Helpers of the checkpoint tests: images of a programme, a private temporary directory, and the
// "Q" export read off a socket pair.

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ReadRooms.h"
#include "master/RerovevMasterSessionCodec.h"

namespace kirvo::programme_testing {

using Checkpoint = RerovevMasterProgramme::Checkpoint;

/// The image of `c`, empty when it cannot be encoded.
inline std::vector<std::uint8_t> imageOf(const Checkpoint& c) {
    std::vector<std::uint8_t> bytes;
    if (RerovevMasterSessionCodec::encode(c, bytes) != RerovevMasterSessionCodec::kEncodeOk) bytes.clear();
    return bytes;
}

/// The image of the programme's checkpoint now (empty without one).
inline std::vector<std::uint8_t> imageOf(RerovevMasterProgramme& p) {
    const std::unique_ptr<Checkpoint> c = p.checkpoint();
    return c ? imageOf(*c) : std::vector<std::uint8_t>{};
}

/// The checkpoint an image decodes to, or null.
inline std::unique_ptr<Checkpoint> decoded(const std::string& image) {
    auto c = std::make_unique<Checkpoint>();
    if (RerovevMasterSessionCodec::decode(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), *c) !=
        RerovevMasterSessionCodec::kDecodeOk)
        return nullptr;
    return c;
}

/// Held rows of one kind over every segment.
inline std::uint64_t heldHops(const Checkpoint& c) {
    std::uint64_t n = 0;
    for (const auto& s : c.archive) n += s.hops.size() - s.hopTrimmed;
    return n;
}
inline std::uint64_t heldMappings(const Checkpoint& c) {
    std::uint64_t n = 0;
    for (const auto& s : c.archive) n += s.mappings.size() - s.mappingTrimmed;
    return n;
}

/// Image decodes of a room's services, and how many of them ran with the service mutex held.
struct DecodeProbe {
    int decodes = 0;
    int underMutex = 0;

    explicit DecodeProbe(ProgrammeRoom& room) {
        room.services.slowDecode = [this, &room] {
            ++decodes;
            bool free = false;
            std::thread other([&] {
                free = room.state.authorityMutex.try_lock();
                if (free) room.state.authorityMutex.unlock();
            });
            other.join();
            if (!free) ++underMutex;
        };
    }
};

/// A fresh directory "/tmp/kcXXXXXX" of mode 0700, removed with everything in it.
class PrivateDir {
public:
    PrivateDir() {
        char pattern[] = "/tmp/kcXXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~PrivateDir() {
        if (path_.empty()) return;
        ::nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// The "Q" reply of `fields` from the room's export handler; `timeoutSeconds` bounds the wait for it.
inline Reply exportReply(ProgrammeRoom& room, const std::vector<std::string>& fields, int timeoutSeconds = 30) {
    return exchange([&](int socket) { return room.services.serveSessionExport(room.state, socket, fields); },
                    timeoutSeconds);
}

} // namespace kirvo::programme_testing
