/*
 * Runs a receiver in a temporary folder and turns its callbacks into lines of text that a test can
 * wait for. The callbacks append to one log under a mutex and signal a condition variable, and the
 * waiting calls search that log. The peer helpers play the other end of the socket; a test must
 * start the receiver itself before it connects one.
 */
#include "tests/receiver/ReceiverHarness.h"

#include "WaitUntil.h"
#include "tests/receiver/ReceiverLines.h"
#include "unix/UnixSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace kirvo::overlay::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kirvo-overlay-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// folder_ is declared before directory_, so its path is ready when directory_ is built from it.
// receiver_ is declared last and so destroyed first, while the mutex, log and condition variable
// its callbacks use still exist.
ReceiverHarness::ReceiverHarness() : directory_(folder_.path() + "/o") {
    receiver_.emplace(
        [this](std::optional<ExternalOverlayDisplay> d) {
            std::lock_guard lock(mutex_);
            log_.push_back(d ? "display " + lines::describe(*d) : "display none");
            changed_.notify_all();
        },
        [this](std::uint64_t ordinal, ExternalOverlayFrameMode mode) {
            std::lock_guard lock(mutex_);
            log_.push_back("mode " + std::to_string(ordinal) + " " + std::string(rawValue(mode)));
            changed_.notify_all();
        });
}

std::vector<std::string> ReceiverHarness::log() {
    std::lock_guard lock(mutex_);
    return log_;
}

bool ReceiverHarness::waitFor(const std::string& entry) {
    return waitForMatch([&](const std::string& e) { return e == entry; });
}

bool ReceiverHarness::waitForPrefix(const std::string& prefix) {
    return waitForMatch([&](const std::string& e) { return e.starts_with(prefix); });
}

bool ReceiverHarness::waitForMatch(const std::function<bool(const std::string&)>& match) {
    std::unique_lock lock(mutex_);
    // Each wake searches the whole log, so a call recorded before the wait began also counts.
    // match runs with mutex_ held and must not call log().
    return changed_.wait_for(lock, kirvo::test::kHangBound, [&] {
        for (const auto& e : log_)
            if (match(e)) return true;
        return false;
    });
}

platform::UniqueFd connectPeer(const std::string& directory) {
    return platform::connectUnix(directory + "/overlay.sock");
}

bool sendAll(int fd, const std::string& text) {
    return platform::sendWhole(fd, text);
}

std::optional<std::uint8_t> nextByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    const int bound = static_cast<int>(std::chrono::milliseconds(kirvo::test::kHangBound).count());
    if (::poll(&p, 1, bound) <= 0) return std::nullopt;
    std::uint8_t byte = 0;
    // A closed connection also wakes poll; recv then returns 0, which ends as nothing, just like a
    // timeout.
    if (::recv(fd, &byte, 1, 0) != 1) return std::nullopt;
    return byte;
}

} // namespace kirvo::overlay::test
