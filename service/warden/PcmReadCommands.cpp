/*
 * Turns a PCM read line into one reply line and, on success, one encoded packet. parsePcmRead
 * checks the line before any lock is taken, servePcmRead refreshes the room state and takes the
 * window and its timing under the mutex, and pcmReply encodes that local window after the release.
 * The LAN room reads also call delayField and pcmReply, so a change to either affects both
 * families of words.
 */
#include "warden/PcmReadCommands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>

#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/TimingSuffix.h"
#include "warden/WireText.h"
#include "wire/AnalysisWire.h"

namespace kirvo {
namespace {
const std::string errCommand = "ERR command\n";
const std::string errDelay = "ERR delay\n";
const std::string errFrames = "ERR frames\n";
const std::string errUnavailable = "ERR unavailable\n";

bool isDelayField(const std::string& field) {
    return !field.empty() && field[0] == 'D';
}

// Here n excludes a trailing clock token. A delay is recognised only by its leading "D", so "D7"
// fits the shape and is refused later with "ERR delay", not "ERR command".
bool shapeFits(char word, const std::vector<std::string>& f, std::size_t n) {
    if (n == 3) return true;
    if (n == 4) {
        const std::string& m = f[3];
        if (m == "M") return word == 'S' || word == 'E';
        if (m == "T") return word == 'F';
        if (m == "NET") return word == 'S' || word == 'G';
        if (isDelayField(m)) return word == 'S' || word == 'G' || word == 'E';
        return false;
    }
    return n == 5 && word == 'F' && f[3] == "T" && isDelayField(f[4]);
}

} // namespace

bool delayField(std::string_view field, std::int32_t& ms) {
    if (field.empty() || field.front() != 'D') return false;
    const std::string_view digits = field.substr(1);
    std::uint32_t v = 0;
    // "D300" passes; "D05" fails on the leading zero, "D3" on the minimum and "D7" on the step of
    // 5.
    if (digits.empty() || digits.front() == '0' || !decimal(digits, 300, v) || v < 5 || v % 5 != 0) return false;
    ms = static_cast<std::int32_t>(v);
    return true;
}

std::string parsePcmRead(const std::vector<std::string>& f, PcmReadRequest& request) {
    if (f.empty() || f[0].size() != 1) return errCommand;
    const char word = f[0][0];
    if (word != 'S' && word != 'G' && word != 'E' && word != 'F') return errCommand;
    std::size_t n = f.size();
    bool clock = false;
    // At least 4 fields are required, so a "C" in the frame position of a 3-field line is not
    // taken as the token and fails later as a frame count.
    if ((word == 'E' || word == 'F') && n >= 4 && f[n - 1] == "C") {
        clock = true;
        --n;
    }
    if (n < 3 || n > 5 || !shapeFits(word, f, n)) return errCommand;
    // The clock token only comes with the timing.
    if (clock && word == 'F' && !(n >= 4 && f[3] == "T")) return errCommand;

    PcmReadRequest r;
    r.word = word;
    r.id = f[1];
    r.clock = clock;
    if (n >= 4) {
        // Indexed by n rather than taken with back(), because the clock token is still in the
        // list.
        const std::string& last = f[n - 1];
        if (isDelayField(last) && !delayField(last, r.delayMs)) return errDelay;
        r.master = f[3] == "M";
        r.net = f[3] == "NET";
    }
    std::uint32_t frames = 0;
    if (!decimal(f[2], 16'384, frames)) return errFrames;
    r.frames = static_cast<std::int32_t>(frames);
    r.timed = word == 'E' || (word == 'F' && n >= 4);
    // Assigned only after every check, so a refused line leaves the caller's request untouched.
    request = std::move(r);
    return {};
}

PcmReadReply pcmReply(const AnalysisSnapshot& window, bool allow24, const std::string& suffix) {
    PcmReadReply reply;
    bool pcm24 = false;
    if (allow24) {
        for (const float s : window.samples)
            if (!std::isfinite(s)) {
                reply.line = errUnavailable;
                return reply;
            }
        pcm24 = AnalysisWire::exactlyPacked24(window.samples.data(), window.samples.size());
    }
    // Room for the header, the longest labels, availability and 32-bit samples.
    const auto channels = static_cast<std::size_t>(std::max(window.channels, 0));
    const auto frames = static_cast<std::size_t>(std::max(window.actualFrames, 0));
    // An upper bound: 2 channels of 480 frames need 2 * (1920 + 33) + 2 = 3908 bytes on top of the
    // header.
    const std::size_t capacity = AnalysisWire::kHeaderBytes + channels * (4 * frames + 33) + channels;
    int written = 0;
    try {
        reply.packet.assign(capacity, 0);
        // The encoder takes its capacity as an int. A larger buffer skips the call, leaves written
        // at 0 and ends as "ERR unavailable", as a failed allocation does.
        if (capacity <= static_cast<std::size_t>(std::numeric_limits<int>::max()))
            written = AnalysisWire::encodePacket(window, reply.packet.data(), static_cast<int>(capacity), pcm24);
    } catch (const std::bad_alloc&) {
        written = 0;
    }
    if (written <= 0) {
        reply.packet.clear();
        reply.line = errUnavailable;
        return reply;
    }
    // Trimmed to the encoded length so that the bytes sent match the count in the line.
    reply.packet.resize(static_cast<std::size_t>(written));
    reply.line = "DATA\t" + decimalText(static_cast<std::uint64_t>(written)) + suffix + "\n";
    return reply;
}

PcmReadReply servePcmRead(RoomState& state, ProgrammeServices& services, const std::vector<std::string>& fields) {
    PcmReadRequest request;
    if (std::string error = parsePcmRead(fields, request); !error.empty()) return PcmReadReply{std::move(error), {}};

    AnalysisSnapshot window;
    PCMTiming timing;
    {
        std::lock_guard lock(state.authorityMutex);
        const std::int64_t now = state.clock();
        state.authority.tick(now);
        state.sharedPCM.prune(state.authority);
        services.sync(state);
        // Compared only after the tick, which may have changed the elected master.
        if (request.master && request.id != state.authority.masterId()) return PcmReadReply{errUnavailable, {}};
        const bool group = request.word == 'G' || request.word == 'F';
        const bool partial = request.word == 'E' || request.word == 'F';
        const bool taken = group ? state.sharedPCM.takeGroup(state.authority, request.id, window, request.frames, now,
                                                             partial, std::nullopt, nullptr, request.delayMs)
                                 : state.sharedPCM.takeSource(state.authority, request.id, window, request.frames, now,
                                                              partial, std::nullopt, request.delayMs);
        if (!taken) return PcmReadReply{errUnavailable, {}};
        if (request.timed) timing = readPCMTiming(state, request.id, window, group, request.delayMs > 0);
    }

    std::string suffix;
    if (request.timed) {
        // The state letter comes with a group's timing and with a delayed source read.
        const bool withState = request.word == 'F' || request.delayMs > 0;
        suffix = pcmTimingSuffix(window, timing, withState);
        if (request.clock) suffix += "\t" + timing.clock;
    }
    // Without "NET" the 24-bit form is off, and so is the scan for non-finite samples in pcmReply.
    return pcmReply(window, request.net, suffix);
}

} // namespace kirvo
