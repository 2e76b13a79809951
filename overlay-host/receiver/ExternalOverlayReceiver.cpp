/*
 * Turns poll events and queued closures into work on one thread, so the listener, the connections
 * and their clients need no lock of their own. Public calls cross over through work_, and an
 * eventfd write ends the poll so that the loop looks at the queue. Each accepted descriptor is
 * owned by connections_ while its client sits in clients_ under the same number, so an entry must
 * enter and leave both together. Teardown has to run before quit_ is set, because post drops work
 * after that.
 */
#include "receiver/ExternalOverlayReceiver.h"

#include "unix/OverlayDirectory.h"
#include "unix/PeerCredentials.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <future>
#include <vector>

namespace kirvo::overlay {

namespace {

void sendByte(int fd, std::uint8_t byte) {
    // A full or closed socket loses the byte; the peer's next read tells the receiver it left.
    [[maybe_unused]] const auto sent = ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

ExternalOverlayReceiver::ExternalOverlayReceiver(DisplayCallback onDisplay, FrameModeCallback onFrameMode)
    : clients_(std::move(onDisplay), std::move(onFrameMode))
    , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , thread_([this] { run(); }) {}

ExternalOverlayReceiver::~ExternalOverlayReceiver() {
    // Goes before quit_: post would drop the work afterwards, and the wait in runOnThread would
    // not end.
    runOnThread([this] { tearDown(); });
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

std::string ExternalOverlayReceiver::defaultDirectory() {
    return platform::overlaySocketDirectory();
}

bool ExternalOverlayReceiver::start(const std::string& directory) {
    bool ok = false;
    runOnThread([&] { ok = listen(directory); });
    return ok;
}

void ExternalOverlayReceiver::stop() {
    runOnThread([this] { tearDown(); });
}

void ExternalOverlayReceiver::publishStatus(std::uint8_t status, std::uint64_t source) {
    post([this, status, source] {
        // A descriptor reused by a newer connection carries a new ordinal: it never gets an
        // older connection's report.
        const auto fd = clients_.claimantFor(source);
        if (!fd) return;
        sendByte(*fd, status);
        sendByte(*fd, helloByte);
    });
}

void ExternalOverlayReceiver::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        work_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void ExternalOverlayReceiver::runOnThread(const std::function<void()>& work) {
    // Waiting from the receiver's own thread, as when a callback calls stop(), would block the
    // loop that has to run the work.
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference holds because this frame waits until set_value.
    post([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

void ExternalOverlayReceiver::run() {
    std::vector<pollfd> polled;
    std::deque<std::function<void()>> batch;
    for (;;) {
        polled.clear();
        polled.push_back({wake_.get(), POLLIN, 0});
        if (listener_) polled.push_back({listener_->socket.get(), POLLIN, 0});
        // Hang-ups are reported without being asked for and go to receive(), where recv reads what
        // is left or reports the end.
        for (const auto& [fd, connection] : connections_) polled.push_back({fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) continue; // EINTR
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            // Reading resets the counter and must come before the swap: a post after the swap then
            // leaves a fresh wake-up behind.
            [[maybe_unused]] const auto got = ::read(wake_.get(), &count, sizeof count);
            {
                std::lock_guard lock(mutex_);
                if (quit_) return;
                // The batch runs outside the lock, so work may itself post.
                batch.swap(work_);
            }
            for (auto& work : batch) work();
            batch.clear();
            // The work may have closed descriptors whose numbers are reused now: poll afresh.
            continue;
        }
        // A callback can call stop() in the middle of this pass, so a descriptor is looked up
        // again before use.
        for (std::size_t k = 1; k < polled.size(); ++k) {
            if (polled[k].revents == 0) continue;
            if (listener_ && polled[k].fd == listener_->socket.get())
                acceptClients();
            else if (connections_.contains(polled[k].fd))
                receive(polled[k].fd);
        }
    }
}

bool ExternalOverlayReceiver::listen(const std::string& directory) {
    if (listener_) return true;
    listener_ = OverlayListener::open(directory, ::geteuid());
    return listener_.has_value();
}

void ExternalOverlayReceiver::acceptClients() {
    // At most eight per event, refused ones included, so that a flood cannot starve the reads.
    for (std::size_t taken = 0; taken < OverlayClaimant::maximumConnections; ++taken) {
        platform::UniqueFd fd = platform::acceptNonBlocking(listener_->socket.get());
        if (!fd.valid()) return;
        // Refused connections close as fd leaves scope.
        if (clients_.full()) continue;
        const auto peer = platform::peerCredentials(fd.get());
        if (!peer || peer->uid != ::geteuid()) continue;
        const int descriptor = fd.get();
        clients_.add(descriptor, peer->pid);
        connections_.insert_or_assign(descriptor, std::move(fd));
        sendByte(descriptor, helloByte);
    }
}

void ExternalOverlayReceiver::receive(int fd) {
    std::array<char, ExternalOverlayClient::readBytes> buffer;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        removeConnection(fd);
        return;
    }
    // On false the client is already gone from clients_, so only the descriptor is left to close.
    if (!clients_.received(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) connections_.erase(fd);
}

void ExternalOverlayReceiver::removeConnection(int fd) {
    connections_.erase(fd);
    clients_.remove(fd);
}

void ExternalOverlayReceiver::tearDown() {
    clients_.clear();
    connections_.clear();
    // The file goes while the lock is held. Once the lock is released another host may bind its
    // own socket at this path, which this call would remove.
    if (listener_) listener_->unlinkSocket();
    listener_.reset();
}

} // namespace kirvo::overlay
