/*
 * Starts a small HTTP listener, answers requests from the broker and takes everything down on
 * destruction. ensureStarted builds a State (socket, token, discovery file, thread) and stores it
 * as its last step. The thread loops in serve_ and passes each connection to answer_, which reads
 * the head, has roomhttp parse it and sends at most one reply, PCM ones through replyPcm_. The
 * lock guards the state_ pointer, not the State the thread works on, so serve_ does not take it.
 */
#include "room/RerovevRoomServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "room/RoomDiscoveryFile.h"
#include "room/RoomHttp.h"
#include "room/RoomJson.h"
#include "unix/LoopbackTcp.h"
#include "unix/PrivateFiles.h"
#include "unix/RandomHex.h"
#include "unix/UnixSocket.h"
#include "wire/AnalysisWire.h"

namespace kirvo {
namespace {
// Sends every byte or fails; the connection's send time-out bounds a stalled reader and
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool sendAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void sendReply(int fd, int status, std::string_view contentType, std::string_view body) {
    const std::string head = roomhttp::replyHead(status, contentType, body.size());
    if (!sendAll(fd, head.data(), head.size())) return;
    sendAll(fd, body.data(), body.size());
}

// Error replies carry their reason as a plain-text body.
void sendError(int fd, int status) {
    sendReply(fd, status, roomhttp::kTextType, roomhttp::reason(status));
}

enum class HeadStatus { Complete, TooLong, Dropped };

HeadStatus readHead(int fd, std::string& head) {
    char chunk[roomhttp::kReadChunkBytes];
    while (!roomhttp::headComplete(head)) {
        // Tested before each read, so the head can pass the limit by up to one chunk, and one that
        // completes within that chunk is still accepted.
        if (head.size() > roomhttp::kMaxHeadBytes) return HeadStatus::TooLong;
        std::size_t received = 0;
        if (platform::receiveSome(fd, chunk, sizeof chunk, received) != platform::ReceiveStatus::Data)
            return HeadStatus::Dropped;
        head.append(chunk, received);
    }
    return HeadStatus::Complete;
}
} // namespace

RerovevRoomServer& RerovevRoomServer::instance() {
    static RerovevRoomServer server(RerovevBroker::instance());
    return server;
}

std::string RerovevRoomServer::privateDirectory() {
    return "/tmp/kirvo-connect-" + std::to_string(::getuid());
}

// The broker is kept by reference and called from the server's thread, so it must outlive this
// object.
RerovevRoomServer::RerovevRoomServer(RerovevBroker& broker) : broker_(broker) {}

RerovevRoomServer::~RerovevRoomServer() {
    std::unique_ptr<State> state;
    {
        // Moving the state out under the lock makes started() false at once and lets join wait
        // with the lock free.
        const std::lock_guard lock(lock_);
        state = std::move(state_);
    }
    if (!state) return;
    state->stop.store(true);
    // The thread polls the listener, so it must have ended before that descriptor is closed. The
    // wait lasts up to one poll interval, or until the current request is done.
    state->thread.join();
    state->listener.reset();
    ::unlink(state->discoveryPath.c_str());
}

void RerovevRoomServer::ensureStarted(const std::string& directory) {
    const std::lock_guard lock(lock_);
    if (state_) return;
    // An existing directory is let through because mkdir tells nothing about its owner or mode;
    // the check that follows decides whether it may be used.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (!platform::privateDirectoryOk(directory, ::getuid())) return;

    auto state = std::make_unique<State>();
    state->listener = platform::listenLoopbackTcp(kBacklog, state->port);
    if (!state->listener.valid()) return;
    state->token = platform::randomHexToken(kTokenChars);
    if (state->token.size() != kTokenChars) return;
    const pid_t pid = ::getpid();
    state->discoveryPath = RoomDiscoveryFile::path(directory, pid, state->token);
    // The socket already listens when the file appears, so a client that finds it at once is
    // queued until the thread accepts.
    if (!RoomDiscoveryFile::create(state->discoveryPath, RoomDiscoveryFile::content(pid, state->port, state->token)))
        return;
    try {
        // The reference stays valid when the pointer moves into state_ below, because the State
        // object itself does not move.
        State& running = *state;
        state->thread = std::thread([this, &running] { serve_(running); });
    } catch (...) {
        ::unlink(state->discoveryPath.c_str());
        return;
    }
    state_ = std::move(state);
}

bool RerovevRoomServer::started() const {
    const std::lock_guard lock(lock_);
    return state_ != nullptr;
}

std::uint16_t RerovevRoomServer::port() const {
    const std::lock_guard lock(lock_);
    return state_ ? state_->port : 0;
}

std::string RerovevRoomServer::token() const {
    const std::lock_guard lock(lock_);
    return state_ ? state_->token : std::string();
}

std::string RerovevRoomServer::discoveryPath() const {
    const std::lock_guard lock(lock_);
    return state_ ? state_->discoveryPath : std::string();
}

void RerovevRoomServer::serve_(State& state) {
    while (!state.stop.load()) {
        // Waits at most kPollMs, so the loop looks at stop about ten times a second even without
        // clients.
        if (!platform::waitReadable(state.listener.get(), kPollMs)) continue;
        platform::UniqueFd connection = platform::acceptConnection(state.listener.get());
        if (!connection.valid()) continue;
        // A client that sends nothing is given up after kIoTimeoutMs, since the one thread can
        // serve nobody else meanwhile.
        platform::setTimeouts(connection.get(), kIoTimeoutMs, kIoTimeoutMs);
        try {
            answer_(connection.get(), state);
        } catch (...) {
            // Out of memory while building a reply: drop this request, keep serving.
        }
    }
}

void RerovevRoomServer::answer_(int fd, const State& state) {
    std::string head;
    const HeadStatus read = readHead(fd, head);
    if (read == HeadStatus::Dropped) return;
    if (read == HeadStatus::TooLong) {
        sendError(fd, roomhttp::kBadRequest);
        return;
    }
    const roomhttp::Request request = roomhttp::parseRequest(head, state.token);
    if (request.status != 0) {
        sendError(fd, request.status);
        return;
    }
    switch (request.route) {
    case roomhttp::Route::Sources:
        sendReply(fd, roomhttp::kOk, roomhttp::kJsonType, sourcesJson(broker_.sources()));
        return;
    case roomhttp::Route::Groups:
        sendReply(fd, roomhttp::kOk, roomhttp::kJsonType, groupsJson(broker_.groups()));
        return;
    case roomhttp::Route::Pcm:
    case roomhttp::Route::Group:
        replyPcm_(fd, request.route == roomhttp::Route::Group, request.id, request.frames);
        return;
    }
}

void RerovevRoomServer::replyPcm_(int fd, bool group, const std::string& id, int frames) {
    AnalysisSnapshot window;
    const bool taken = group ? broker_.takeGroup(id, window, frames) : broker_.take(id, window, frames);
    if (!taken || !window.ready || window.discontinuity) {
        sendError(fd, roomhttp::kUnavailable);
        return;
    }
    // Sized for 16 channels at 4 bytes a sample: 1000 frames take 611 + 64 * 1000 = 64611 bytes.
    // The count has passed decimalFrames on its way here, so it is at least 1.
    std::string packet(kPacketFixedBytes + kPacketBytesPerFrame * static_cast<std::size_t>(frames), '\0');
    const int size = AnalysisWire::encodePacket(window, reinterpret_cast<std::uint8_t*>(packet.data()),
                                                static_cast<int>(packet.size()), false);
    if (size <= 0) {
        sendError(fd, roomhttp::kUnavailable);
        return;
    }
    // Sends the encoded part and leaves off the unused end of the buffer.
    sendReply(fd, roomhttp::kOk, roomhttp::kPacketType,
              std::string_view(packet.data(), static_cast<std::size_t>(size)));
}

} // namespace kirvo
