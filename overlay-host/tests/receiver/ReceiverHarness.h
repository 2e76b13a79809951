#pragma once

// A receiver in a fresh private folder, the calls it made, and peers that connect to it like a
// plug-in: the socket tests' common ground.

#include "receiver/ExternalOverlayReceiver.h"
#include "unix/UniqueFd.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::overlay::test {

// A temporary folder (mkdtemp), removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class ReceiverHarness {
public:
    ReceiverHarness();

    // The socket folder, inside the temporary folder (not created yet).
    const std::string& directory() const { return directory_; }
    ExternalOverlayReceiver& receiver() { return *receiver_; }

    // The calls so far: "display …" (lines::describe), "display none", "mode ORDINAL MODE".
    std::vector<std::string> log();
    // Waits until some call of the log equals entry; false after the hang bound.
    bool waitFor(const std::string& entry);
    // The same for a call that starts with prefix.
    bool waitForPrefix(const std::string& prefix);

private:
    bool waitForMatch(const std::function<bool(const std::string&)>& match);

    TempFolder folder_;
    std::string directory_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
    std::optional<ExternalOverlayReceiver> receiver_;
};

// A peer connected to directory's socket; invalid when connecting failed.
platform::UniqueFd connectPeer(const std::string& directory);
// Sends all of text.
bool sendAll(int fd, const std::string& text);
// The next byte from the host, or nothing when the host closed (or after the hang bound).
std::optional<std::uint8_t> nextByte(int fd);

} // namespace kirvo::overlay::test
