#include "unix/testing/RoomTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "unix/UnixSocket.h"

namespace kirvo::test {
namespace {

/// Waits for a connection until `stopping`; invalid when stopping.
platform::UniqueFd acceptUntil(int listener, const std::atomic<bool>& stopping) {
    // Polling in 20 ms steps lets the thread notice `stopping` without a connection to wake it.
    while (!stopping.load()) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) return platform::UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    return {};
}

/// Bytes up to and including `end`, or until the peer closes.
std::string readUntil(int fd, const std::string& end) {
    std::string text;
    char c = 0;
    // Reading byte by byte takes nothing beyond `end` from the socket. The text is capped at
    // 1,048,576 bytes, so a peer that never sends `end` cannot grow it without limit.
    while (text.size() < (1u << 20) && ::recv(fd, &c, 1, 0) == 1) {
        text.push_back(c);
        if (text.ends_with(end)) break;
    }
    return text;
}

} // namespace

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kirvo-room-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    // A test may have taken permissions away from the directory; the owner needs them back before
    // its contents can be removed. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void TempDirectory::write(const std::string& name, const std::string& text, mode_t mode) const {
    const std::string file = path_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is written before
    // the mode changes, even to a read-only one.
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
}

FakeAuthority::FakeAuthority(const std::string& directory) : socketPath_(directory + "/authority.sock") {
    if (platform::listenUnix(socketPath_, ::getuid(), listener_) != platform::ListenStatus::Ok)
        throw std::runtime_error("cannot listen on " + socketPath_);
    // Started last, so a failed listen throws with no thread running.
    thread_ = std::thread([this] { serve_(); });
}

FakeAuthority::~FakeAuthority() {
    stopping_ = true;
    thread_.join();
}

void FakeAuthority::setReply(std::string bytes) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(bytes);
}

void FakeAuthority::setResponder(std::function<std::string(const std::string&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void FakeAuthority::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

std::vector<std::string> FakeAuthority::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void FakeAuthority::serve_() {
    for (;;) {
        auto connection = acceptUntil(listener_.get(), stopping_);
        if (!connection.valid()) return;
        ++connections_;
        {
            std::lock_guard lock(mutex_);
            if (silent_) {
                // The connection is kept open without being read, so the client meets silence, not
                // a close. Its line is not recorded.
                held_.push_back(std::move(connection));
                continue;
            }
        }
        std::string line = readUntil(connection.get(), "\n");
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            if (line.ends_with('\n')) line.pop_back();
            lines_.push_back(line);
            // A responder, when set, takes precedence over the fixed reply. It runs with mutex_
            // held, so other threads calling setReply or lines wait until it returns.
            reply = responder_ ? responder_(line) : reply_;
        }
        platform::sendWhole(connection.get(), reply);
    }
}

FakeHttpServer::FakeHttpServer() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed, so the port is 0 and the system picks one; getsockname then reads it
    // back.
    socklen_t length = sizeof addr;
    if (!listener_.valid() || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), 64) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve_(); });
}

FakeHttpServer::~FakeHttpServer() {
    stopping_ = true;
    thread_.join();
}

void FakeHttpServer::setResponse(std::string bytes, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    response_ = std::move(bytes);
    delay_ = delay;
}

std::vector<std::string> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHttpServer::serve_() {
    for (;;) {
        auto connection = acceptUntil(listener_.get(), stopping_);
        if (!connection.valid()) return;
        // Stops at the blank line that ends the headers, so a request body is not recorded.
        const std::string request = readUntil(connection.get(), "\r\n\r\n");
        std::string response;
        std::chrono::milliseconds delay{};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // The response and delay are copied so that the sleep and the send run without the
            // lock, and tests can call setResponse or requests meanwhile.
            response = response_;
            delay = delay_;
        }
        // A slow server is the behaviour under test here, not a wait of the test.
        std::this_thread::sleep_for(delay);
        platform::sendWhole(connection.get(), response);
    }
}

// `status` is the code with its phrase, such as "200 OK". The length counts bytes: a body of "{}"
// gives 2.
std::string httpResponse(const std::string& status, const std::string& body) {
    return "HTTP/1.0 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

} // namespace kirvo::test
