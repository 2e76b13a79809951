/*
 * Runs a background thread that keeps one source registered with the room authority over a socket
 * and uploads its PCM. When a heartbeat is due or the registration has changed, a tick registers,
 * reports the bus format and settles the transport mode. It then handles a reset, a session
 * import, the capabilities, the audio and the programme, in that order. Other threads leave
 * requests in atomics or behind mutexes; the connection itself belongs to the thread. A failed
 * exchange closes the socket, and the end of the tick forgets what was learned over it, so a later
 * tick starts afresh.
 */
#include "room/RerovevAuthorityPublisher.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "room/RerovevAuthoritySocket.h"

namespace kirvo {
namespace wire = rerovevPublisherWire;
namespace sock = rerovevSocket;

namespace {

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 1 to 20 decimal digits, no sign, no overflow of 64 bits.
bool ordinal(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// An empty text gives one empty field and a trailing tab adds another, so a caller that checks the
// number of fields also refuses surplus tabs.
std::vector<std::string_view> tabFields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t tab = line.find('\t');
        out.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return out;
        line.remove_prefix(tab + 1);
    }
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// Five fields are needed: "FORMAT", 7, 3, 2, 99 gives request 7, format 3, generation 2 and epoch
// "99". The epoch must be a number other than 0 but is kept as text, because it goes back in the
// same spelling. The short "FORMAT", 0 is refused here; reportFormat_ handles it first.
std::optional<RerovevAuthorityPublisher::LayoutRequest> layoutReply(std::string_view reply) {
    constexpr std::size_t kMaxReplyBytes = 128;
    constexpr std::uint64_t kMaxGeneration = 2'147'483'647;
    constexpr std::uint64_t kBusFormats = 8;
    if (reply.size() > kMaxReplyBytes) return std::nullopt;
    const auto f = tabFields(reply);
    std::uint64_t id = 0, format = 0, generation = 0, epoch = 0;
    if (f.size() != 5 || f[0] != "FORMAT" || !ordinal(f[1], id) || !ordinal(f[2], format) ||
        !ordinal(f[3], generation) || !ordinal(f[4], epoch))
        return std::nullopt;
    if (id == 0 || format >= kBusFormats || generation < 1 || generation > kMaxGeneration || epoch == 0)
        return std::nullopt;
    return RerovevAuthorityPublisher::LayoutRequest{id, static_cast<std::uint32_t>(format),
                                                    static_cast<std::uint32_t>(generation), std::string(f[4])};
}

std::string RerovevAuthorityPublisher::defaultDirectory() {
    return "/tmp/kirvo-connect-" + std::to_string(::getuid());
}

// Format in bits 0 to 7, channels in bits 8 to 15, generation from bit 16 up: format 3 with 10
// channels and generation 2 is 3 + 2560 + 131072 = 133635. reportFormat_ takes formatState apart
// by the same layout, so the two must change together.
std::uint64_t RerovevAuthorityPublisher::formatWord(std::uint32_t busFormat, std::uint32_t channels,
                                                    std::uint32_t generation) {
    return (busFormat & 0xFFu) | (std::uint64_t{channels & 0xFFu} << 8) | (std::uint64_t{generation} << 16);
}

RerovevAuthorityPublisher::RerovevAuthorityPublisher(std::string id, std::string dir, RerovevBroker& broker)
    : sourceId(std::move(id)), directory(std::move(dir)), broker_(broker) {
    // Started in the body, when every member is already initialised, since run_ uses them at once.
    thread_ = std::thread([this] { run_(); });
}

RerovevAuthorityPublisher::~RerovevAuthorityPublisher() {
    {
        // Set under the mutex of the wait; otherwise the thread could test its condition just
        // before the change and sleep through the notification. The join below then waits for a
        // tick in progress.
        const std::lock_guard lock(waitMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RerovevAuthorityPublisher::queueSessionImport(std::vector<std::uint8_t> image) {
    // An empty or oversized image is dropped without a result. An accepted one replaces an image
    // that is still waiting.
    if (image.empty() || image.size() > kMaxSessionImageBytes) return;
    {
        const std::lock_guard lock(importMutex_);
        sessionImport_ = std::move(image);
        importPending_ = true;
    }
    wake_.notify_all();
}

void RerovevAuthorityPublisher::requestReset() {
    if (role.load() != 1) return;
    // Cleared before the request becomes visible; the other way round, this 0 could overwrite the
    // outcome the thread has already stored.
    resetResult = 0;
    {
        const std::lock_guard lock(waitMutex_);
        resetRequested = true;
    }
    wake_.notify_all();
}

// The choice shows in the status at once, before the room has accepted it; syncTransport_ looks
// for a pending request before it stores the room's own mode over it.
void RerovevAuthorityPublisher::requestTransportSync(RerovevTransportSync::Mode mode) {
    requestedTransportSync = static_cast<int>(mode);
    transportSync = static_cast<int>(mode);
    wake_.notify_all();
}

// Hands a request over once: the next call returns nothing until the room sends a request with
// another id.
std::optional<RerovevAuthorityPublisher::LayoutRequest> RerovevAuthorityPublisher::takeLayoutRequest() {
    const std::lock_guard lock(formatMutex_);
    return std::exchange(layoutRequest_, std::nullopt);
}

// The three values change under one lock, so a FORMATSTATE line cannot pair the id of one request
// with the result or epoch of another.
void RerovevAuthorityPublisher::storeLayoutResult(std::uint64_t requestId, int result, const std::string& epoch) {
    const std::lock_guard lock(formatMutex_);
    appliedRequestId_ = requestId;
    layoutResult_ = result;
    layoutEpoch_ = epoch;
}

RerovevAuthorityPublisher::Status RerovevAuthorityPublisher::status() const {
    Status s;
    s.role = role.load();
    s.transportSync = transportSync.load();
    const std::lock_guard lock(statusMutex_);
    s.standby = standby.load();
    s.resetResult = resetResult.load();
    s.programmeJson = programmeJson_;
    return s;
}

void RerovevAuthorityPublisher::setProgramme_(std::string json) {
    const std::lock_guard lock(statusMutex_);
    programmeJson_ = std::move(json);
}

void RerovevAuthorityPublisher::run_() {
    // Named so that profilers and the load bench can tell the publishers apart from other threads.
    ::pthread_setname_np(::pthread_self(), kThreadName);
    SteadyNs deadline = steadyNs();
    while (!stop_.load()) {
        // Each deadline follows the previous one, so the rate does not drift; an overrun restarts it.
        deadline = std::max(deadline + kTickNs, steadyNs());
        tick_();
        const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
        std::unique_lock lock(waitMutex_);
        wake_.wait_until(lock, until, [this] { return stop_.load() || resetRequested.load(); });
    }
    connection_.fd.reset();
    role = -1;
}

bool RerovevAuthorityPublisher::ask_(const std::string& line, std::string& reply, std::size_t cap) {
    return sock::exchange(connection_.fd.get(), line, reply, cap);
}

void RerovevAuthorityPublisher::tick_() {
    Connection& c = connection_;
    // The own source alone: an instance without a slot gets a source without a format, which has no
    // registration.
    const RerovevBroker::Source source = broker_.roleStatus(sourceId);
    const std::string line = wire::registration(source, "R");
    bool registered = false;
    if (!line.empty() && !c.fd.valid()) c.fd = sock::rerovevAuthority(directory, sock::kExchangeTimeoutMs);
    if (!line.empty() && c.fd.valid()) {
        const SteadyNs t0 = steadyNs();
        // A changed registration goes out at once, as does the first one on a new connection.
        // Between heartbeats registration, format report and transport sync are skipped, and the
        // tick goes straight on to reset, import and audio.
        const bool due = line != c.acceptedLine || t0 >= c.heartbeatDue;
        // register_ comes first because it learns the role, which syncTransport_ and the later
        // steps test.
        if (!due || (register_(source, t0) && reportFormat_() && syncTransport_())) {
            registered = true;
            // Reset and import go before the upload, so this tick's audio reaches the room after
            // them. The reset may close the socket, hence the new test of it below. The
            // capabilities must be known before publishPCM_, which chooses the packet fields by
            // them.
            resetRoom_();
            if (c.fd.valid() && importSession_() && learnCapabilities_()) {
                if (publishPCM_())
                    fetchProgramme_(t0);
                else
                    c.fd.reset();
            }
        }
    }
    // The steps above merely close the socket when they fail; the state that belongs to it is
    // dropped here, in one place.
    if (!c.fd.valid()) loseConnection_();
    // Without a registered connection a reset cannot be sent: it failed. A request made after the
    // reset step of a tick that stays registered waits for the next tick.
    if ((!registered || !c.fd.valid()) && resetRequested.exchange(false)) resetResult = -1;
}

bool RerovevAuthorityPublisher::register_(const RerovevBroker::Source& source, SteadyNs t0) {
    Connection& c = connection_;
    const std::string rLine = wire::registration(source, "R");
    // "R" opens the registration on a new connection, "H" confirms an unchanged one and "U"
    // carries a change. The comparison uses the "R" form throughout, so that form is what gets
    // remembered even after a "U" was sent.
    const std::string sent = c.acceptedLine.empty()    ? rLine
                             : rLine == c.acceptedLine ? std::string("H")
                                                       : wire::registration(source, "U");
    std::string reply;
    if (!ask_(sent, reply, sock::kReplyCap) || reply != "OK" || !ask_("P\t" + sourceId, reply, sock::kReplyCap)) {
        c.fd.reset();
        return false;
    }
    const std::string prefix = "ROLE\t" + sourceId + "\t";
    const std::string_view rest = startsWith(reply, prefix) ? std::string_view(reply).substr(prefix.size()) : "";
    // After the own id come the role and the standby flag: S with 1 gives role 0 in standby, M
    // with 0 gives role 1. A Master in standby is refused like any other reply, and the connection
    // is dropped.
    if (rest != "M\t0" && rest != "S\t0" && rest != "S\t1") {
        c.fd.reset();
        return false;
    }
    c.acceptedLine = rLine;
    role = rest[0] == 'M' ? 1 : 0;
    {
        const std::lock_guard lock(statusMutex_);
        standby = rest == "S\t1";
    }
    c.heartbeatDue = t0 + kHeartbeatNs;
    return true;
}

bool RerovevAuthorityPublisher::reportFormat_() {
    std::string line;
    {
        const std::lock_guard lock(formatMutex_);
        const std::uint64_t state = formatState.load();
        // Zero means that there is no format to report yet; the step then succeeds without an
        // exchange.
        if (state == 0) return true;
        line = "FORMATSTATE\t" + sourceId + "\t" + std::to_string((state >> 8) & 0xFFu) + "\t" +
               std::to_string(state & 0xFFu) + "\t" + std::to_string(state >> 16) + "\t" +
               std::to_string(appliedRequestId_) + "\t" + std::to_string(layoutResult_) + "\t" + layoutEpoch_;
    }
    std::string reply;
    if (ask_(line, reply, sock::kReplyCap)) {
        // Request 0 means that the room wants no change. An "ERR " reply counts as an answer too,
        // so a refused report does not cost the connection, whereas silence or a malformed reply
        // does.
        if (reply == "FORMAT\t0" || startsWith(reply, "ERR ")) return true;
        if (const auto request = layoutReply(reply)) {
            const std::lock_guard lock(formatMutex_);
            // The room may repeat a request in later replies; the same id is not queued a second
            // time.
            if (request->requestId != lastLayoutRequestId_) {
                lastLayoutRequestId_ = request->requestId;
                layoutRequest_ = *request;
            }
            return true;
        }
    }
    connection_.fd.reset();
    return false;
}

bool RerovevAuthorityPublisher::syncTransport_() {
    if (role.load() != 1) return true;
    std::string reply;
    const int requested = requestedTransportSync.load();
    if (requested >= 0 && requested <= 2) {
        const std::string_view word = RerovevTransportSync::text(static_cast<RerovevTransportSync::Mode>(requested));
        if (!ask_("N\t" + sourceId + "\t" + std::string(word), reply, sock::kReplyCap)) {
            connection_.fd.reset();
            return false;
        }
        int expected = requested;
        // Clears only the mode just accepted. If the user chose mode 2 while mode 1 was being
        // sent, the exchange finds 2, leaves it pending, and it goes out at the next sync. Without
        // an "OK" the request also stays pending.
        if (reply == "OK") requestedTransportSync.compare_exchange_strong(expected, -1);
    }
    if (!ask_("N\t" + sourceId, reply, sock::kReplyCap)) {
        connection_.fd.reset();
        return false;
    }
    RerovevTransportSync::Mode mode{};
    // The room's mode is shown only when no request is waiting; a reply that does not parse leaves
    // the shown mode as it was.
    if (startsWith(reply, "SYNC\t") && RerovevTransportSync::parse(std::string_view(reply).substr(5), mode) &&
        requestedTransportSync.load() == -1)
        transportSync = static_cast<int>(mode);
    return true;
}

void RerovevAuthorityPublisher::resetRoom_() {
    // Taken before the exchange, so a request made while this one is under way is kept for another
    // tick. The role is tested again because it may have changed since requestReset.
    if (!resetRequested.exchange(false)) return;
    std::string reply;
    if (role.load() != 1) {
        resetResult = -1;
        return;
    }
    if (!ask_("X\t" + sourceId, reply, sock::kReplyCap)) {
        // A reply still on its way would answer the next command: start over on a fresh connection.
        connection_.fd.reset();
        resetResult = -1;
        return;
    }
    if (reply != "OK") {
        resetResult = -1;
        return;
    }
    resetResult = 1;
    setProgramme_({});
}

bool RerovevAuthorityPublisher::importSession_() {
    if (role.load() != 1) return true;
    std::vector<std::uint8_t> image;
    {
        // The image is moved out so that the lock is not held during the slow transfer and
        // queueSessionImport never waits for the socket.
        const std::lock_guard lock(importMutex_);
        if (!importPending_) return true;
        image = std::move(sessionImport_);
        sessionImport_.clear();
        importPending_ = false;
    }
    if (image.empty()) return true;
    const int fd = connection_.fd.get();
    std::string reply;
    // The room is reset first, then a header line announces the byte count and the raw image
    // follows without a line end. Each step runs only if the one before succeeded, so no image is
    // sent to a room that did not confirm the reset.
    bool answered = sock::setExchangeTimeouts(fd, sock::kImportTimeoutMs) &&
                    ask_("X\t" + sourceId, reply, sock::kReplyCap) && reply == "OK" &&
                    sock::sendBytes(fd, "I\t" + sourceId + "\t" + std::to_string(image.size()) + "\n") &&
                    sock::sendBytes(fd, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())) &&
                    sock::readReply(fd, reply, sock::kReplyCap);
    // Back to the short timeouts before anything else is asked; if that fails, the import counts
    // as unanswered and the connection is replaced.
    answered = answered && sock::setExchangeTimeouts(fd, sock::kExchangeTimeoutMs);
    if (answered && reply == "OK") {
        setProgramme_({});
        return true;
    }
    // Only the import itself can be refused here, since a reset without "OK" leaves `answered`
    // false. The refusal is final: the image is dropped rather than sent again, and the failure
    // shows as a reset result of -1.
    if (answered && startsWith(reply, "ERR ")) {
        resetResult = -1;
        setProgramme_({});
        return true;
    }
    {
        // Put back for the next connection, unless a newer image was queued during the transfer;
        // that one takes precedence.
        const std::lock_guard lock(importMutex_);
        if (!importPending_) {
            sessionImport_ = std::move(image);
            importPending_ = true;
        }
    }
    connection_.fd.reset();
    return false;
}

bool RerovevAuthorityPublisher::learnCapabilities_() {
    Capabilities& caps = connection_.capabilities;
    // A value of -1 means not yet asked. Any reply sets 0 or 1, so the question is put once per
    // connection, and a reply without "CAP" turns all the capabilities off.
    if (caps.transport != -1) return true;
    std::string reply;
    if (!ask_("C", reply, sock::kReplyCap)) {
        connection_.fd.reset();
        return false;
    }
    caps = Capabilities{0, false, false, false};
    if (startsWith(reply, "CAP\t")) {
        // Commas at both ends let every word be searched as ",word,", so the first and last are
        // found and a longer word that merely contains it does not match.
        const std::string list = "," + reply.substr(4) + ",";
        const auto has = [&](const char* word) {
            return list.find(std::string(",") + word + ",") != std::string::npos;
        };
        caps = Capabilities{has("transport") ? 1 : 0, has("clock-runs"), has("timecode"), has("position")};
    }
    return true;
}

void RerovevAuthorityPublisher::fetchProgramme_(SteadyNs t0) {
    Connection& c = connection_;
    if (t0 < c.programmeDue) return;
    // Moved on before the exchange, so a reply without a programme also waits the full interval
    // before the next attempt.
    c.programmeDue = t0 + kProgrammeNs;
    if (role.load() != 1) {
        setProgramme_({});
        return;
    }
    std::string reply;
    if (!ask_("M", reply, sock::kProgrammeReplyCap)) {
        setProgramme_({});
        c.fd.reset();
        return;
    }
    setProgramme_(startsWith(reply, "{") ? std::move(reply) : std::string());
}

void RerovevAuthorityPublisher::loseConnection_() {
    {
        // With the last id back at 0, a new connection may deliver the same request again; 0
        // cannot clash with a real id, because layoutReply refuses it. A waiting import or
        // transport mode is left alone and goes out after reconnecting.
        const std::lock_guard lock(formatMutex_);
        layoutRequest_.reset();
        lastLayoutRequestId_ = 0;
    }
    connection_ = Connection{};
    role = -1;
    {
        const std::lock_guard lock(statusMutex_);
        standby = false;
        programmeJson_.clear();
    }
}

bool RerovevAuthorityPublisher::publishPCM_() {
    Connection& c = connection_;
    AnalysisSnapshot window;
    const auto usable = [](const AnalysisSnapshot& w) {
        return !w.discontinuity && w.actualFrames > 0 && w.sampleRate > 0.0 && w.channels > 0;
    };
    // A one-frame probe tells how much is new, so a tick copies only the new frames (and some slack
    // for a block that lands between the two takes) instead of a whole window.
    AnalysisSnapshot probe;
    // Having nothing usable is no failure: true keeps the connection, and false is returned only
    // when a packet was not accepted.
    if (!broker_.take(sourceId, probe, 1) || !usable(probe)) return true;
    // Sample positions count within a generation, so the cursor of an earlier one means nothing
    // here and starts again at 0.
    const bool sameGeneration = static_cast<std::int64_t>(probe.generation) == c.lastGeneration;
    const std::int64_t cursor = sameGeneration ? c.sampleCursor : 0;
    if (sameGeneration && probe.sampleEnd <= cursor) return true;
    // With the cursor at 48000 and the probe ending at 48480, this asks for 480 frames plus the
    // slack, at most one packet.
    const int wanted = sameGeneration ? static_cast<int>(std::min<std::int64_t>(
                                            wire::kMaxPacketFrames, probe.sampleEnd - cursor + kTakeSlackFrames))
                                      : wire::kMaxPacketFrames;
    // If the feed was reconfigured between the two takes, the cursor stays and the next tick tries
    // again.
    if (!broker_.take(sourceId, window, wanted) || !usable(window) || window.generation != probe.generation)
        return true;
    // The window begins after the cursor, so frames would be skipped. A wider take replaces it
    // only if it reaches further back, ends no earlier and has every frame available; otherwise
    // the gap remains and the shorter window goes out.
    if (window.sampleStart > cursor) {
        AnalysisSnapshot wide;
        if (broker_.take(sourceId, wide, kCatchUpFrames) && !wide.discontinuity &&
            wide.generation == window.generation && wide.sampleStart < window.sampleStart &&
            wide.sampleEnd >= window.sampleEnd &&
            std::all_of(wide.availability.begin(), wide.availability.end(), [](std::uint8_t a) { return a == 1; }))
            window = std::move(wide);
    }
    // Cuts off what was already sent: with the cursor at 1000 and a window from 800 to 1300, 200
    // frames go and 300 stay. The host range keeps its end and moves its start to match.
    if (sameGeneration && cursor > window.sampleStart) {
        const auto drop = static_cast<int>(cursor - window.sampleStart);
        const int kept = window.actualFrames - drop;
        wire::copyFrames(window, drop, kept, window);
        window.sampleStart = cursor;
        window.actualFrames = kept;
        if (window.hostMapped) window.hostStart = window.hostEnd - kept;
    }
    window.requestedFrames = window.actualFrames;
    window.ready = true;
    // The room compares packet rates exactly with the six-decimal rate it registered.
    window.sampleRate = wire::registeredRate(window.sampleRate);

    const Capabilities& caps = c.capabilities;
    const wire::UploadFields fields{caps.transport == 1, caps.timecode,       caps.position,
                                    caps.clockRuns,      hostRateWord.load(), hostEditOrigin.load()};
    if (!sendWindow_(window, fields)) return false;
    // Moved only after every piece was accepted; the next tick continues at this end.
    c.lastGeneration = window.generation;
    c.sampleCursor = window.sampleEnd;
    return true;
}

// Cuts the window at host and timecode run boundaries when that takes few pieces, else into plain
// slices, and uploads every piece; false as soon as one is not accepted.
bool RerovevAuthorityPublisher::sendWindow_(const AnalysisSnapshot& window, const wire::UploadFields& fields) {
    const int fd = connection_.fd.get();
    const auto send = [&](const AnalysisSnapshot& packet, bool timecode) {
        wire::UploadFields f = fields;
        f.timecode = timecode;
        return wire::sendPacket(fd, packet, f);
    };
    // A window from 0 to 1000 with runs 0 to 400 and 400 to 1000 gives the points 0, 400 and 1000,
    // hence two pieces. Duplicates must go, or a piece would have no frames.
    std::vector<std::int64_t> points{window.sampleStart, window.sampleEnd};
    const auto inside = [&](std::int64_t at) {
        if (at > window.sampleStart && at < window.sampleEnd) points.push_back(at);
    };
    for (const AnalysisHostRun& run : window.hostRuns) inside(run.localStart), inside(run.localEnd);
    for (const AnalysisTimecodeRun& run : window.timecodeRuns) inside(run.localStart), inside(run.localEnd);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    const bool cut = fields.timecode && (!window.hostRuns.empty() || !window.timecodeRuns.empty()) &&
                     points.size() >= 2 && points.size() <= kMaxBreakPoints;
    if (cut) {
        // The pieces are visited in rising order, so a run that ends at or before the start of one
        // cannot cover a later one and `from` never goes back. This relies on the host runs being
        // in rising order too.
        std::size_t from = 0;
        for (std::size_t p = 0; p + 1 < points.size(); ++p) {
            const std::int64_t start = points[p], end = points[p + 1];
            while (from < window.hostRuns.size() && window.hostRuns[from].localEnd <= start) ++from;
            // Stays null unless the run covers the whole piece, so no piece is given a run that
            // holds for only part of it.
            const AnalysisHostRun* run = nullptr;
            if (from < window.hostRuns.size() && window.hostRuns[from].localStart <= start &&
                window.hostRuns[from].localEnd >= end)
                run = &window.hostRuns[from];
            for (std::int64_t at = start; at < end; at += wire::kMaxPacketFrames) {
                const auto frames = static_cast<int>(std::min<std::int64_t>(wire::kMaxPacketFrames, end - at));
                if (!send(wire::slice(window, static_cast<int>(at - window.sampleStart), frames, run), true))
                    return false;
            }
        }
        return true;
    }
    if (window.actualFrames <= wire::kMaxPacketFrames) return send(window, fields.timecode);
    for (int offset = 0; offset < window.actualFrames; offset += wire::kMaxPacketFrames) {
        const int frames = std::min(wire::kMaxPacketFrames, window.actualFrames - offset);
        AnalysisSnapshot s = wire::slice(window, offset, frames, nullptr);
        // Host positions advance with the offset: in a window mapped from 5000, the slice at
        // offset n starts at 5000 + n. Without a mapping only the final slice carries the last
        // known host sample, as it belongs to the window as a whole.
        if (window.hostMapped) {
            s.hostMapped = true;
            s.hostStart = window.hostStart + offset;
            s.hostEnd = s.hostStart + frames;
            s.lastHostKnown = true;
            s.lastHostSample = s.hostEnd;
        } else if (offset + frames == window.actualFrames) {
            s.lastHostKnown = window.lastHostKnown;
            s.lastHostSample = window.lastHostSample;
        }
        if (!send(s, fields.timecode)) return false;
    }
    return true;
}

} // namespace kirvo
