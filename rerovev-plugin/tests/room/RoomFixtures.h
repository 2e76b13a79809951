#pragma once
// Fake Zadudiv instances (a capture and an active flag), a manual clock, and a raw-socket HTTP client
// for the broker and room server tests.

#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "room/AnalysisCapture.h"
#include "room/RerovevBroker.h"
#include "unix/LoopbackTcp.h"

namespace kirvo::test {

/// A clock the test moves by hand; copies share the time.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);

    RerovevBroker::Clock function() const {
        return [now = now] { return now->load(); };
    }
    void advanceMs(std::int64_t ms) { now->fetch_add(ms * 1'000'000); }
};

/// One instance as the processor would hold it: the capture and the active flag the broker reads.
struct FakeInstance {
    std::string id;
    AnalysisCapture capture;
    std::atomic<bool> active{false};

    explicit FakeInstance(std::string sourceId) : id(std::move(sourceId)) {}

    bool configure(const std::vector<std::string>& labels, double rate = 48000.0) {
        const std::lock_guard lock(capture.lock);
        if (!capture.feed.configure(labels, rate)) return false;
        capture.ready = true;
        return true;
    }

    /// Pushes `frames` frames of `value` on every channel; `missing` marks one channel unavailable.
    bool push(int frames, float value, std::optional<std::int64_t> hostSample = std::nullopt, int missing = -1) {
        const int channels = capture.feed.channels();
        std::vector<float> samples(static_cast<std::size_t>(frames), value);
        std::vector<const float*> pointers(static_cast<std::size_t>(channels), samples.data());
        if (missing >= 0) pointers[static_cast<std::size_t>(missing)] = nullptr;
        // The feed cuts the block into pieces itself; more than 64 pieces between two takes drop.
        return capture.feed.push(pointers.data(), channels, frames, hostSample, kTransportPlaying, std::nullopt,
                                 std::nullopt);
    }
};

/// A fresh private directory, removed with everything in it.
struct TempDirectory {
    std::string path;
    TempDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kirvo-room-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

/// Sends `request` to 127.0.0.1:`port` and reads the reply until the server closes.
inline std::string httpExchange(std::uint16_t port, const std::string& request) {
    platform::UniqueFd fd = platform::connectLoopbackTcp(port);
    if (!fd.valid()) return "connect failed";
    if (!request.empty() && ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return "send failed";
    std::string reply;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
}

inline std::string getRequest(const std::string& path, const std::string& token) {
    return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

/// The status line of a reply ("HTTP/1.0 200 OK").
inline std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

/// The body of a reply (after the blank line).
inline std::string body(const std::string& reply) {
    const std::size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

} // namespace kirvo::test
