#pragma once
// The loopback room server of a plug-in process: HTTP/1.0 on 127.0.0.1 at a port the system picks,
// serving the broker's sources, stem groups and PCM windows (as version-1 analysis packets) to the
// application's room client, announced by a discovery file with a bearer token.
//
// One thread serves one request at a time. The server's lock is held for the whole start and while
// the destructor takes the running state out.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "room/RerovevBroker.h"
#include "unix/UniqueFd.h"

namespace kirvo {

class RerovevRoomServer {
public:
    static constexpr int kBacklog = 8;
    static constexpr int kPollMs = 100;
    static constexpr int kIoTimeoutMs = 500;
    static constexpr std::size_t kTokenChars = 32;
    /// A packet of 16 channels with 32-byte labels: header, label block and availability bytes.
    static constexpr std::size_t kPacketFixedBytes = 611;
    static constexpr std::size_t kPacketBytesPerFrame = 64;

    /// The process's server over the process's broker, stopped at process exit.
    static RerovevRoomServer& instance();

    /// "/tmp/kirvo-connect-" followed by the real user id.
    static std::string privateDirectory();

    explicit RerovevRoomServer(RerovevBroker& broker);
    /// Stops the thread, closes the socket and removes the discovery file.
    ~RerovevRoomServer();
    RerovevRoomServer(const RerovevRoomServer&) = delete;
    RerovevRoomServer& operator=(const RerovevRoomServer&) = delete;

    /** Starts the server with its discovery file in `directory` unless it runs already. A failure
        leaves it unstarted, with no socket and no file (the directory may have been created), and is
        not reported: the next call tries again. */
    void ensureStarted(const std::string& directory);

    bool started() const;
    std::uint16_t port() const;
    std::string token() const;
    std::string discoveryPath() const;

private:
    struct State {
        platform::UniqueFd listener;
        std::uint16_t port = 0;
        std::string token;
        std::string discoveryPath;
        std::atomic<bool> stop{false};
        std::thread thread;
    };

    void serve_(State& state);
    void answer_(int fd, const State& state);
    void replyPcm_(int fd, bool group, const std::string& id, int frames);

    RerovevBroker& broker_;
    mutable std::mutex lock_;
    std::unique_ptr<State> state_;
};

} // namespace kirvo
