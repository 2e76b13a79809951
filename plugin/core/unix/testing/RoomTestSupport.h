#pragma once

// Scripted peers of the room clients: a private temporary directory, an authority socket that
// records each command line and plays one reply (or stays silent), and a loopback HTTP server that
// records each request and plays one response.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unix/UniqueFd.h"

namespace kirvo::test {

/// A fresh directory (mode 0700) removed with everything in it.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& path() const { return path_; }
    /// Writes `text` to path()/name with `mode`.
    void write(const std::string& name, const std::string& text, mode_t mode = 0600) const;

private:
    std::string path_;
};

/// Serves authority.sock in a directory, one connection at a time: reads one line, records it,
/// answers with the reply bytes as set, then closes. While silent it keeps each new connection
/// open without reading or answering, until it is destroyed.
class FakeAuthority {
public:
    explicit FakeAuthority(const std::string& directory);
    ~FakeAuthority();
    FakeAuthority(const FakeAuthority&) = delete;
    FakeAuthority& operator=(const FakeAuthority&) = delete;

    void setReply(std::string bytes);
    /// Answers each line with responder(line) instead of the fixed reply.
    void setResponder(std::function<std::string(const std::string& line)> responder);
    void setSilent(bool silent);
    std::vector<std::string> lines() const;
    int connections() const { return connections_.load(); }
    const std::string& socketPath() const { return socketPath_; }

private:
    void serve_();

    std::string socketPath_;
    platform::UniqueFd listener_;
    mutable std::mutex mutex_;
    std::string reply_;
    std::function<std::string(const std::string&)> responder_;
    std::vector<std::string> lines_;
    bool silent_ = false;
    std::vector<platform::UniqueFd> held_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

/// An HTTP server on 127.0.0.1 at an ephemeral port: reads one request, records it, waits
/// `delay`, sends the response bytes as set and closes.
class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    void setResponse(std::string bytes, std::chrono::milliseconds delay = {});
    int port() const { return port_; }
    std::vector<std::string> requests() const;

private:
    void serve_();

    platform::UniqueFd listener_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string response_;
    std::chrono::milliseconds delay_{};
    std::vector<std::string> requests_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

/// "HTTP/1.0 <status>", the headers a room server sends, and the body.
std::string httpResponse(const std::string& status, const std::string& body);

} // namespace kirvo::test
