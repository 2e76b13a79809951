/*
 * Turns the bytes of one connection into lines, packets and images and answers them. Bytes pass
 * from `receiveLoop_`, or straight from `feed`, into the framer, and `handleItem_` routes what
 * comes out. A "B" or "I" line only tells the framer how large a binary body follows; `pending_`
 * carries the "B" header over to `handlePacket_`. Handlers return false to end the connection,
 * which a failed send also does. `finish` takes `authorityMutex` itself, so it must not be called
 * with that mutex held.
 */
#include "warden/Connection.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>

#include "warden/CommandDispatcher.h"
#include "warden/HoldTiming.h"
#include "warden/LanHistoryScope.h"
#include "warden/LanRoomHandlers.h"
#include "warden/PcmReadCommands.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"
#include "warden/platform/StopSignal.h"
#include "warden/platform/ServiceSend.h"
#include "wire/AnalysisWire.h"

namespace kirvo {
namespace {
using Role = RerovevRoomAuthority::Role;

struct IndexRow {
    const char* word;
    std::size_t minFields;
    std::size_t maxFields;
};

// Words served by handlers of their own, with the field counts under which they are theirs; any
// other count falls through to the dispatcher (and gets "ERR command" there).
constexpr std::size_t anyCount = 1 << 20;
// Both bounds are inclusive. "D" is listed with 3 or 4 fields, so the one-field "D" passes by and
// reaches the dispatcher, where it detaches the source.
constexpr IndexRow indexRows[] = {
    {"J", 4, 5},
    {"V", 4, 4},
    {"K", 5, 5},
    {"Y", 5, 5},
    {"Z", 5, 5},
    {"D", 3, 4},
    // The LAN history words answer "ERR invalid" for any shape of their own.
    {"LANARCH", 1, anyCount},
    {"LANRADAR", 1, anyCount},
    {"LANDIST", 1, anyCount},
    {"LANTIME", 1, anyCount},
    {"W10V", 1, anyCount},
    {"W10I", 1, anyCount},
    {"W", 5, 6},
    {"W10", 6, 6},
    {"W10A", 7, 7},
    {"Q", 3, 3},
};

bool isIndexed(const std::vector<std::string>& f) {
    for (const auto& row : indexRows)
        if (f[0] == row.word && f.size() >= row.minFields && f.size() <= row.maxFields) return true;
    return false;
}

bool isHealPlanShape(const std::vector<std::string>& f) {
    return f.size() == 11 || (f.size() == 12 && f[11] == "C");
}

// Packs the header's timecode into the single word stored in the packet's run. The mask cuts the
// base rate to its own bits before the flags are added.
std::uint32_t timecodeWord(const SourceTimecode& tc) {
    std::uint32_t word = tc.frameRateBase & kTimecodeBaseRateMask;
    if (tc.pulldown) word |= kTimecodePulldownBit;
    if (tc.drop) word |= kTimecodeDropFrameBit;
    if (tc.originKnown) word |= kTimecodeOriginKnownBit;
    return word;
}

// The origins are compared exactly, so even a tiny shift of the edit origin counts as a new
// description and starts a new host mapping.
bool sameTimecodeDescription(const RerovevHostTimecode& a, const RerovevHostTimecode& b) {
    return a.frameRateBase == b.frameRateBase && a.pulldown == b.pulldown && a.drop == b.drop &&
           a.originKnown == b.originKnown && a.editOriginSeconds == b.editOriginSeconds;
}
} // namespace

Connection::Connection(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher,
                       platform::UniqueFd socket, std::string name)
    : state_(state), services_(services), dispatcher_(dispatcher), socket_(std::move(socket)), name_(std::move(name)) {}

// Replies go to `sink` instead of a socket. Bytes then come in through `feed`, and `finish`
// detaches the source at the end.
Connection::Connection(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher, ReplySink sink,
                       std::string name)
    : state_(state), services_(services), dispatcher_(dispatcher), sink_(std::move(sink)), name_(std::move(name)) {}

void Connection::serve() {
    // An unexpected failure (say, memory) ends this connection only, and it still detaches; the
    // log line is all that tells an operator why a client lost its connection.
    try {
        receiveLoop_();
    } catch (const std::exception& e) {
        logEnd_(e.what());
    } catch (...) {
        logEnd_("unknown exception");
    }
    finish();
}

void Connection::logEnd_(const char* reason) const noexcept {
    std::fprintf(stderr, "room-warden: connection %s%s%s ended: %s\n", name_.c_str(),
                 registeredId_.empty() ? "" : " of source ", registeredId_.c_str(), reason);
}

void Connection::finish() {
    const HoldSite hold("disconnect");
    std::lock_guard lock(state_.authorityMutex);
    endLocked_();
}

// False means that the connection should end. One call can complete several items: with two lines
// and the start of a third, the two are answered in order and the rest waits in the framer for
// more bytes.
bool Connection::feed(std::string_view bytes) {
    if (!framer_.append(bytes)) {
        reply_("ERR too-long\n");
        return false;
    }
    for (;;) {
        // Tested between items, so a long backlog in one chunk does not hold up a stop.
        if (platform::stopRequested()) return false;
        ConnectionFramer::Item item = framer_.next();
        if (item.kind == ConnectionFramer::Kind::NeedMore) return true;
        if (!handleItem_(item)) return false;
    }
}

void Connection::receiveLoop_() {
    platform::setTimeouts(socket_.get(), receiveTimeoutMs, sendTimeoutMs);
    std::string chunk(ConnectionFramer::receiveChunkBytes, '\0');
    while (!platform::stopRequested()) {
        std::size_t received = 0;
        const auto status = platform::receiveSome(socket_.get(), chunk.data(), chunk.size(), received);
        // `Retry` leads back to the stop test without ending the connection; any other status
        // except `Data` leaves the loop.
        if (status == platform::ReceiveStatus::Retry) continue;
        if (status != platform::ReceiveStatus::Data) break;
        if (!feed(std::string_view(chunk.data(), received))) break;
    }
}

void Connection::endLocked_() {
    // The timecode is erased only if the authority accepted the detach for this id and connection
    // name.
    if (!registeredId_.empty() && state_.authority.detach(registeredId_, name_, state_.clock()))
        state_.sourceTimecode.erase(registeredId_);
    socket_.reset();
}

bool Connection::reply_(std::string_view text) {
    return sink_ ? sink_(text) : platform::sendAll(socket_.get(), text);
}

bool Connection::handlePcmRead_(const std::vector<std::string>& f) {
    const PcmReadReply reply = servePcmRead(state_, services_, f);
    if (!reply_(reply.line)) return false;
    // An empty packet means that the line was the whole reply; otherwise the binary body follows
    // the line directly.
    if (reply.packet.empty()) return true;
    return reply_(std::string_view(reinterpret_cast<const char*>(reply.packet.data()), reply.packet.size()));
}

bool Connection::handleItem_(ConnectionFramer::Item& item) {
    switch (item.kind) {
    case ConnectionFramer::Kind::Line:
        return handleLine_(item.bytes);
    case ConnectionFramer::Kind::Packet:
        return handlePacket_(item.bytes);
    case ConnectionFramer::Kind::Image:
        return handleImage_(item.bytes);
    case ConnectionFramer::Kind::TooLong:
        reply_("ERR too-long\n");
        return false;
    case ConnectionFramer::Kind::Invalid:
        reply_("ERR invalid\n");
        return false;
    case ConnectionFramer::Kind::NeedMore:
        break;
    }
    return true;
}

bool Connection::indexed_(const std::vector<std::string>& f, const std::string& scope) {
    return services_.serveIndexed(state_, socket_.get(), f, registeredId_, name_, scope);
}

bool Connection::handleLine_(const std::string& line) {
    const std::vector<std::string> f = fields(line);
#ifdef KIRVO_MUTEX_HOLD_TIMING
    // "LOUDNESS G" and "LOUDNESS M" read other state than a stem's "LOUDNESS".
    const std::string site = f.size() > 1 && f[1].size() == 1 ? f[0] + " " + f[1] : f[0];
    const HoldSite hold(site);
#endif
    const std::string& word = f[0];
    const std::size_t n = f.size();
    if (word == "B" && n >= 4 && n <= 7) {
        // A bad header ends the connection: without a valid size, the body bytes that follow could
        // not be told from command lines.
        if (registeredId_.empty() || !parsePacketHeader(f, pending_)) {
            reply_("ERR header\n");
            return false;
        }
        // An accepted header gets no reply of its own; the one answer is sent after the body has
        // been handled. The clock runs follow the packet within the same body, hence the sum.
        framer_.expectPacket(std::size_t{pending_.packetBytes} + pending_.clockRunBytes);
        return true;
    }
    if (word == "I" && n == 3) {
        std::uint32_t imageBytes = 0;
        if (!parseImageHeader(f, registeredId_, imageBytes)) {
            reply_("ERR header\n");
            return false;
        }
        framer_.expectImage(imageBytes);
        return true;
    }
    if (word == "LANHEALINFO" || word == "LANHEALCLEAR" || word == "LANHEALAPPLY") return handleLanHeal_(f);
    if (word == "HEALPLAN" || word == "HEALAPPLY") {
        // Only the applying word is closed to publishers; a plan may be requested from a
        // registered connection too.
        if (word == "HEALAPPLY" && !registeredId_.empty()) return reply_("ERR refused\n");
        // A known heal word of another shape is a malformed heal line, not an unknown command.
        if (!isHealPlanShape(f)) return reply_("ERR invalid\n");
        return indexed_(f);
    }
    // An empty result means that the word is not a LAN word and the search goes on. Otherwise the
    // value says whether the connection stays open.
    if (const auto sent = serveLanWord(state_, services_, dispatcher_, f, name_, registeredId_,
                                       [this](std::string_view text) { return reply_(text); }))
        return *sent;
    // PCM reads check their own shapes ("ERR command" for any they do not know).
    if ((word == "S" || word == "G" || word == "E" || word == "F") && n >= 3) return handlePcmRead_(f);
    if (isIndexed(f)) return indexed_(f);
    return reply_(dispatcher_.command(f, name_, registeredId_));
}

// Rewrites a LAN heal line as the plain one by dropping the "LAN" prefix and the room field, which
// becomes the scope. "LANHEALINFO", room, "M", id, serial, epoch turns into "HEALINFO", "M", id,
// serial, epoch; the minimum of 6 fields thus leaves the 5 that "HEALINFO" needs.
bool Connection::handleLanHeal_(const std::vector<std::string>& f) {
    if (!registeredId_.empty()) return reply_("ERR refused\n");
    if (f.size() < 6 || f[1].empty() || f[1].size() > kMaxLanRoomBytes) return reply_("ERR invalid\n");
    std::vector<std::string> plain;
    plain.reserve(f.size() - 1);
    plain.push_back(f[0].substr(3));
    plain.insert(plain.end(), f.begin() + 2, f.end());
    const std::string& scope = f[1];
    if (f[0] == "LANHEALAPPLY") return indexed_(plain, scope);
    return reply_(dispatcher_.command(plain, name_, registeredId_, scope));
}

bool Connection::handlePacket_(const std::string& bytes) {
    const HoldSite hold("B (upload)");
    // The header is taken out and cleared at once, so it cannot be applied to a later body.
    const PendingPCM p = std::move(pending_);
    pending_ = PendingPCM{};
    AnalysisSnapshot packet;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    bool good = RerovevAnalysisPacket::decode(data, p.packetBytes, packet);
    if (good && p.hostKnown) {
        packet.hostMapped = true;
        packet.hostStart = p.hostStart;
        packet.hostEnd = p.hostEnd;
    }
    if (good && !p.runs.empty()) good = RerovevTransportRuns::decode(p.runs, packet.actualFrames, packet.transport);
    // No clock-run bytes leave no runs; the decoder only sees real records.
    if (good && p.clockRunBytes > 0) good = RerovevClockRuns::decode(data + p.packetBytes, p.clockRunBytes, packet);
    // The connection stays open here, because the framer has already consumed the whole body and
    // the next item starts cleanly.
    if (!good) return reply_("ERR pcm\n");
    if (p.timecodeGiven) {
        // The header describes the packet as a whole, so a single run spans all its samples.
        AnalysisTimecodeRun run;
        run.localStart = packet.sampleStart;
        run.localEnd = packet.sampleEnd;
        run.frameRateWord = timecodeWord(p.timecode);
        run.editOriginSeconds = p.timecode.originKnown ? p.timecode.editOriginSeconds : 0.0;
        packet.timecodeRuns.assign(1, run);
    }

    // Metering works on its own copy; the packet itself moves into the relay. Nothing under the lock
    // changes the packet, so the copy is made before taking it.
    std::unique_ptr<AnalysisSnapshot> copy;
    // Running out of memory for the copy does not fail the upload. The packet still goes to the
    // relay, the metering call gets a null pointer, and `updateTimecodeLocked_` clears the anchor
    // and the mapping.
    try {
        copy = std::make_unique<AnalysisSnapshot>(packet);
    } catch (const std::bad_alloc&) {
        copy.reset();
    }

    std::string answer;
    std::unique_ptr<ProgrammeServices::DeferredMetering> deferred;
    std::optional<HoldSite> masterHold; // names the hold at its unlock: made before the lock
    {
        std::lock_guard lock(state_.authorityMutex);
        const std::int64_t now = state_.clock();
        state_.authority.tick(now);
        state_.sharedPCM.prune(state_.authority);
        services_.sync(state_);
        const bool master = registeredId_ == state_.authority.masterId();
        if (master) {
            masterHold.emplace("B (master upload)");
            services_.beforeMasterPacket(state_, registeredId_, packet);
            // `transportStartedLocked_` stands first in the condition because it also records the
            // last transport state, which must happen for each master packet whatever the sync
            // mode. The reset runs before `publish`, so the packet that starts playback lands in
            // the room already reset.
            if (transportStartedLocked_(packet.transport) &&
                state_.syncMode(dispatcher_.roomOfLocked_(registeredId_)) == RerovevTransportSync::Mode::PauseReset &&
                dispatcher_.resetRerovevRoomLocked_(registeredId_))
                services_.resetRoom(state_, registeredId_);
        }

        // Asked before `publish`, which takes the packet by move; after that only `copy` may be
        // read.
        const bool followsStem = master && state_.sharedPCM.followsStem(registeredId_, name_, packet);
        if (!state_.sharedPCM.publish(state_.authority, registeredId_, name_, std::move(packet), now)) {
            answer = "ERR pcm\n";
        } else {
            if (p.timecodeGiven) {
                SourceTimecode& tc = state_.sourceTimecode[registeredId_];
                SourceTimecode given = p.timecode;
                // The header replaces the timecode description, but the old anchor and mapping are
                // carried over, since `updateTimecodeLocked_` needs the previous mapping to tell
                // whether this packet continues it.
                given.clockAnchor = std::move(tc.clockAnchor);
                given.hostMapping = std::move(tc.hostMapping);
                tc = std::move(given);
            }
            updateTimecodeLocked_(copy.get());
            deferred = services_.meterPacketDeferred(state_, registeredId_, name_, master, followsStem, copy.get(),
                                                     state_.sourceTimecode[registeredId_].hostTimecode());
            // A slow metering step (a new history, say) must not make the window stale before
            // its metering is published.
            if (!deferred) state_.sharedPCM.markFresh(registeredId_, name_, state_.clock());
            // An accepted master upload is the publisher's activity too: a slow one (the first
            // after a restart, say) must not leave the master looking silent to the next tick.
            if (master) state_.authority.touch(registeredId_, name_, state_.clock());
            answer = "OK\n";
        }
    }
    // The heavy part of the meters' work runs without the mutex, on `copy` (which outlives it) or
    // on group windows of its own, until nothing is left to publish.
    for (bool first = true, more = deferred != nullptr; more; first = false) {
        deferred->run();
        const HoldSite publishHold("B (meter publish)");
        std::lock_guard lock(state_.authorityMutex);
        more = deferred->publishLocked(state_);
        if (first) state_.sharedPCM.markFresh(registeredId_, name_, state_.clock());
    }
    return reply_(answer);
}

// Reports a change from stopped to playing, also across packets, because the last known state is
// kept per source. Stopped, unknown, playing counts as a start. The scan goes on after a start is
// found, since the final state has to be stored for the next packet.
bool Connection::transportStartedLocked_(const std::vector<std::uint8_t>& transport) {
    std::uint8_t last = 0;
    if (const auto it = state_.lastMasterTransport.find(registeredId_); it != state_.lastMasterTransport.end())
        last = it->second;
    bool started = false;
    for (const std::uint8_t state : transport) {
        if (state == kTransportUnknown) continue; // an unknown frame does not change what we know
        if (state == kTransportPlaying && last == kTransportStopped) started = true;
        last = state;
    }
    state_.lastMasterTransport[registeredId_] = last;
    return started;
}

void Connection::updateTimecodeLocked_(const AnalysisSnapshot* packet) {
    SourceTimecode& tc = state_.sourceTimecode[registeredId_];
    // Taken out before the reset below, as it is needed for the continuity test. With a null
    // packet both the anchor and the mapping stay cleared.
    const std::optional<SourceHostMapping> previous = std::move(tc.hostMapping);
    tc.clockAnchor.reset();
    tc.hostMapping.reset();
    if (!packet) return;
    // Looks from the back for a run that reaches the packet's end, as only that one describes the
    // clock at the newest sample. The first such run decides: if it fails the range tests, no
    // earlier run is tried and there is no anchor.
    for (auto run = packet->clockRuns.rbegin(); run != packet->clockRuns.rend(); ++run) {
        if (run->localEnd != packet->sampleEnd) continue;
        if (run->localStart < packet->sampleEnd && run->originSample >= 0 && run->originSample <= run->localStart &&
            std::isfinite(run->seconds))
            tc.clockAnchor = SourceClockAnchor{packet->generation, run->localStart, run->localEnd,
                                               run->originSample,  run->seconds,    run->playing};
        break;
    }
    if (packet->hostMapped) {
        SourceHostMapping mapping;
        mapping.timecode = tc.hostTimecode();
        // Sample and host positions must both join exactly. If the last packet ended at sample
        // 4800 and host 96000, one starting at 4800 and 96000 keeps the old mapping start; one
        // starting at 4800 and host 0 is a jump and begins a new mapping.
        const bool continues = previous && previous->generation == packet->generation &&
                               previous->continuityEpoch == packet->continuityEpoch &&
                               previous->sampleEnd == packet->sampleStart && previous->hostEnd == packet->hostStart &&
                               sameTimecodeDescription(previous->timecode, mapping.timecode);
        mapping.mappingStartHost = continues ? previous->mappingStartHost : packet->hostStart;
        mapping.hostEnd = packet->hostEnd;
        mapping.sampleEnd = packet->sampleEnd;
        mapping.generation = packet->generation;
        mapping.continuityEpoch = packet->continuityEpoch;
        tc.hostMapping = mapping;
    }
}

bool Connection::handleImage_(const std::string& bytes) {
    const HoldSite hold("I (image)");
    std::unique_ptr<ProgrammeServices::DecodedCheckpoint> decoded;
    // Decoding needs no room state, so it is done before the mutex is taken.
    const auto result = services_.decodeCheckpoint(bytes, decoded);
    if (result == ProgrammeServices::DecodeResult::NoMemory) {
        reply_("ERR memory\n");
        return false;
    }
    if (result != ProgrammeServices::DecodeResult::Ok || !decoded) return reply_("ERR state\n");
    bool restored = false;
    {
        std::lock_guard lock(state_.authorityMutex);
        state_.authority.tick(state_.clock());
        bool isMaster = false;
        // The role is looked up after the tick and tied to this connection's name, so a publisher
        // that has lost the master role cannot restore.
        for (const auto& s : state_.authority.sources())
            if (s.id == registeredId_ && s.connection == name_ && s.effectiveRole == Role::Master) isMaster = true;
        // The order matters: a non-master stops at the first test with nothing changed, and the
        // room is reset before the checkpoint goes in, so the reset cannot wipe what was restored.
        restored = isMaster && dispatcher_.resetRerovevRoomLocked_(registeredId_) &&
                   services_.restoreCheckpoint(state_, *decoded, registeredId_, name_);
        if (restored) state_.authority.touch(registeredId_, name_, state_.clock());
    }
    return reply_(restored ? "OK\n" : "ERR state\n");
}

} // namespace kirvo
