// NativeInput: one pull of a running Zadudiv source, on the receiver queue. It works out which
// frames of the newest window are new, meters them (one kmc_process per run of equal host
// transport state) under coreLock, and reports presence, format, room resets and the transport
// through the hooks, never while holding coreLock.

#include "input/NativeInput.h"
#include "input/exec/SerialQueue.h"

namespace kirvo {

namespace {

using Room = RerovevRoomClient;
using namespace std::chrono_literals;

/// Whether at least `span` passed since `then` (absent: the distant past).
bool passed(const std::optional<std::chrono::nanoseconds>& then, std::chrono::nanoseconds now,
            std::chrono::nanoseconds span) {
    return !then || now - *then >= span;
}

// The order of the labels counts too, since the core was created for exactly this layout and rate.
bool sameFormat(const Room::Source& a, const std::vector<std::string>& labels, double rate) {
    return a.labels == labels && a.rate == rate;
}

/// A window whose samples are really there: at least one frame, and planar holding exactly
/// channels × frames values (anything else is treated as no window at all).
bool complete(const Room::PCM& pcm) {
    if (pcm.frames < 1) return false;
    std::int64_t samples = 0;
    // Checked multiplication keeps a huge frame count from wrapping round to a matching size. Two
    // labels with 480 frames need 960 values.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(pcm.labels.size()), pcm.frames, &samples)) return false;
    return static_cast<std::int64_t>(pcm.planar.size()) == samples;
}

} // namespace

std::optional<Room::PCM> NativeInput::takeRerovevPCM(const Room::Source& source, std::int64_t frames) {
    if (source.lan) {
        if (!rerovevHooks_.lanTakePCM) return std::nullopt;
        std::optional<Room::PCMCursor> cursor;
        // The cursor tells the hook where the last metered window ended. Before the first window,
        // or without a known stream, there is no such place and none is sent.
        if (rerovev_.lastEnd && rerovev_.lanStream)
            cursor = Room::PCMCursor{rerovev_.generation, rerovev_.epoch, *rerovev_.lastEnd, *rerovev_.lanStream};
        return rerovevHooks_.lanTakePCM(source, frames, cursor, rerovev_.stemDelayMs);
    }
    if (env_.room == nullptr) return std::nullopt;
    return env_.room->take(source, frames, rerovev_.stemDelayMs);
}

// Presence and format of a LAN source come first and can end the pull. The polls run before any
// samples are taken, so they go on while the sound is missing; then the pull ends in either
// rerovevWindow or rerovevMissing.
void NativeInput::pullRerovev() {
    if (!rerovev_.source) return;
    const Room::Source source = *rerovev_.source;
    const std::string& uid = source.uid;

    if (source.lan) {
        const std::optional<Room::Source> found = rerovevHooks_.lanSource ? rerovevHooks_.lanSource(uid) : std::nullopt;
        if (!found) {
            rerovevLanMissingProgrammeStep(source);
            reportRerovevStall(source, "offline");
            return;
        }
        // The core was built for the old format, so nothing is polled or metered until the format
        // matches again. The flag limits the hook to one call per change, though this runs on each
        // pull.
        if (!sameFormat(source, found->labels, found->rate)) {
            if (!rerovev_.formatNotified) {
                rerovev_.formatNotified = true;
                if (rerovevHooks_.onRerovevFormatChange)
                    rerovevHooks_.onRerovevFormatChange(uid, currentSession(),
                                                        static_cast<std::int64_t>(found->labels.size()));
            }
            return;
        }
        rerovev_.formatNotified = false;
        rerovevLanPlainRmsStep(*found);
    }

    const auto now = rerovevNow();
    if (source.shared) {
        rerovevSharedPlainRmsStep(source);
        if (passed(rerovev_.lastSyncPollAt, now, 1s)) {
            rerovev_.lastSyncPollAt = now;
            const auto mode = env_.room ? env_.room->transportSync(uid) : std::nullopt;
            if (mode && rerovevHooks_.onRerovevTransportSync)
                rerovevHooks_.onRerovevTransportSync(uid, currentSession(), *mode);
        }
    }
    rerovevProgrammePolls(source, now);

    std::optional<Room::PCM> pcm = takeRerovevPCM(source, rerovev_.windowFrames);
    if (pcm && sameFormat(source, pcm->labels, pcm->rate) && complete(*pcm))
        rerovevWindow(source, std::move(*pcm));
    else
        rerovevMissing(source);
}

// Looks for a reason in turn: a changed format, which ends the matter, then a room reset, and last
// a plain stall.
void NativeInput::rerovevMissing(const Room::Source& source) {
    const std::string& uid = source.uid;
    if (source.shared && env_.room != nullptr) {
        const std::optional<Room::Source> fresh = env_.room->source(uid);
        if (fresh && !sameFormat(source, fresh->labels, fresh->rate)) {
            if (!rerovev_.formatNotified) {
                rerovev_.formatNotified = true;
                if (rerovevHooks_.onRerovevFormatChange)
                    rerovevHooks_.onRerovevFormatChange(uid, currentSession(),
                                                        static_cast<std::int64_t>(fresh->labels.size()));
            }
            return;
        }
    }
    const auto serial = env_.room ? env_.room->roomResetSerial(uid) : std::nullopt;
    if (serial) {
        // A reset counts only if something was metered and none is pending. With 3 stored and 4
        // read, the meter is reset once; 4 is then stored, so the next pull finds no change.
        if (rerovev_.roomResetSerial && *rerovev_.roomResetSerial != *serial && rerovev_.lastEnd &&
            !rerovev_.resetPending) {
            {
                const std::lock_guard<std::mutex> lock(coreLock_);
                if (core_ != nullptr) {
                    // The epoch rises under the same lock as the meter reset, so a reader of the
                    // epoch cannot see one without the other.
                    rerovevResetEpoch_ += 1;
                    env_.meter.reset(core_);
                }
            }
            // Tells the next window that the reset is already done and reported, so neither
            // happens twice.
            rerovev_.resetPending = true;
            if (rerovevHooks_.onRerovevReset) rerovevHooks_.onRerovevReset(uid, currentSession());
        }
        rerovev_.roomResetSerial = serial;
    }
    reportRerovevStall(source, "offline");
}

// Works out how many frames at the window's end are new, meters them, and only then records the
// window as the last one. An early return leaves that record alone, so the next pull compares with
// the same end.
void NativeInput::rerovevWindow(const Room::Source& source, Room::PCM pcm) {
    const std::string& uid = source.uid;
    RerovevState& rv = rerovev_;
    rv.formatNotified = false;
    if (pcm.lanTransportSync && rv.lanSync != pcm.lanTransportSync) {
        rv.lanSync = pcm.lanTransportSync;
        if (rerovevHooks_.onRerovevTransportSync)
            rerovevHooks_.onRerovevTransportSync(uid, currentSession(), *pcm.lanTransportSync);
    }
    const bool streamChanged = pcm.lanStream != rv.lanStream;
    // Only shared sources are compared here. A changed delay makes the window count as new in
    // full, even if its sample numbers overlap the last one.
    const bool delayChanged = source.shared && rv.appliedLocalStemDelayMs != rv.stemDelayMs;

    if (!streamChanged && !delayChanged) {
        // A gap since the last window: one larger pull may still cover it.
        if ((source.shared || source.lan) && rv.windowFrames < RerovevState::kCatchUpFrames && rv.lastEnd &&
            pcm.generation == rv.generation && pcm.epoch == rv.epoch && *rv.lastEnd < pcm.sampleStart) {
            // With the last end at 48000 and a window of 48480 to 48960, 480 frames are missing. A
            // wider window from 47000 to 48960 closes the gap; one starting after 48000 would not
            // and is ignored.
            std::optional<Room::PCM> wide = takeRerovevPCM(source, RerovevState::kCatchUpFrames);
            if (wide && sameFormat(source, wide->labels, wide->rate) && complete(*wide) &&
                wide->lanStream == pcm.lanStream && wide->generation == pcm.generation && wide->epoch == pcm.epoch &&
                wide->sampleStart <= *rv.lastEnd && wide->sampleEnd >= pcm.sampleEnd) {
                pcm = std::move(*wide);
                // Kept for later pulls, so the next gap of this size needs no second take.
                rv.windowFrames = RerovevState::kCatchUpFrames;
            }
        }
        // The same end in the same generation and epoch means no new frames have come.
        if (rv.lastEnd && pcm.sampleEnd == *rv.lastEnd && pcm.generation == rv.generation && pcm.epoch == rv.epoch) {
            reportRerovevStall(source, "idle");
            return;
        }
    }

    std::int64_t count = pcm.frames;
    bool discontinuity = true;
    bool roomReset = false;
    if (rv.lastEnd) {
        // A new epoch or stream is a room reset unless rerovevMissing has already reported it. A
        // new generation alone breaks continuity but is not reported as a reset.
        roomReset = pcm.epoch == rv.epoch && !streamChanged ? false : !rv.resetPending;
        if (pcm.epoch == rv.epoch && pcm.generation == rv.generation && !streamChanged && !delayChanged &&
            *rv.lastEnd >= pcm.sampleStart) {
            // With the last end at 48000 and a window of 47520 to 48480, only the last 480 of its
            // 960 frames are new.
            if (__builtin_sub_overflow(pcm.sampleEnd, *rv.lastEnd, &count)) return;
            discontinuity = false;
        }
    }
    // A window that ends before the last one gives a negative count and is dropped. The upper
    // limits keep the copy within the window and within the channel buffers.
    if (count < 1 || count > pcm.frames || count > rv.windowFrames || count > rv.capacityFrames) return;

    // Must run before the fields below are updated, because it reads lastEnd and resetPending as
    // the previous window left them.
    meterRerovev(pcm, count, discontinuity);

    rv.lastEnd = pcm.sampleEnd;
    rv.appliedLocalStemDelayMs = rv.stemDelayMs;
    rv.lanStream = pcm.lanStream;
    rv.generation = pcm.generation;
    rv.epoch = pcm.epoch;

    if (roomReset || !rv.roomResetSerial) {
        if (env_.room != nullptr) {
            // Taking over the current serial keeps rerovevMissing from finding the same reset
            // again later.
            if (const auto serial = env_.room->roomResetSerial(uid)) rv.roomResetSerial = serial;
        }
        rv.resetPending = false;
        if (roomReset) {
            if (source.lan) clearRerovevTimeline();
            if (rerovevHooks_.onRerovevReset) rerovevHooks_.onRerovevReset(uid, currentSession());
        }
    } else {
        rv.resetPending = false;
    }

    const auto advancedAt = rerovevNow();
    rv.lastAdvanceAt = advancedAt;
    // Reports are at least 100 ms apart, except that a changed delay or a window with a direct
    // clock goes out at once.
    if (delayChanged || pcm.hasDirectClock || passed(rerovevLastTransportAt_, advancedAt, 100ms)) {
        rerovevLastTransportAt_ = advancedAt;
        if (rerovevHooks_.onRerovevTransport)
            rerovevHooks_.onRerovevTransport(uid, currentSession(), RerovevTransport::of(pcm));
    }
    reportRerovevStatus(source, "online");
}

void NativeInput::meterRerovev(const Room::PCM& pcm, std::int64_t count, bool discontinuity) {
    RerovevState& rv = rerovev_;
    const auto channels = static_cast<std::int64_t>(pcm.labels.size());
    // Planar data holds one channel after another, and the new frames are the tail of each. With
    // 960 frames and a count of 480, channel 1 is copied from position 960 + 480 = 1440.
    const std::int64_t first = pcm.frames - count;
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* from = pcm.planar.data() + c * pcm.frames + first;
        std::copy(from, from + count, rv.buffers[static_cast<std::size_t>(c)].data());
    }
    // States are used only if there is one for each frame. Otherwise all new frames go in as one
    // run of unknown state.
    const bool transportFits = static_cast<std::int64_t>(pcm.transport.size()) == pcm.frames;
    std::vector<const float*> run(static_cast<std::size_t>(channels));

    const std::lock_guard<std::mutex> lock(coreLock_);
    if (core_ == nullptr) return;
    if (discontinuity) {
        // The first window has nothing before it to reset, and after rerovevMissing the reset has
        // already been made.
        if (rv.lastEnd && !rv.resetPending) {
            rerovevResetEpoch_ += 1;
            env_.meter.reset(core_);
        }
        if (pcm.sampleStart != 0) env_.meter.markDiscontinuity(core_);
    }
    // States A A B B B give two calls, of 2 and 3 frames. A run has at least one frame, so the
    // loop ends.
    for (std::int64_t offset = 0; offset < count;) {
        std::int64_t length = count - offset;
        std::uint8_t state = Room::transportUnknown;
        if (transportFits) {
            const std::uint8_t* states = pcm.transport.data() + first;
            state = states[offset];
            length = 1;
            while (offset + length < count && states[offset + length] == state) ++length;
        }
        // Only a stopped transport pauses the meter; an unknown state counts as running, provided
        // the user's setting is on.
        env_.meter.setRunning(core_, state != Room::transportStopped && settings_.runningOn ? 1 : 0);
        for (std::size_t c = 0; c < run.size(); ++c) run[c] = rv.pointers[c] + offset;
        env_.meter.process(core_, run.data(), static_cast<int>(channels), static_cast<int>(length));
        offset += length;
    }
}

// Stays silent until kRerovevStallAfter has passed since the last new window, so short gaps do not
// make the status flicker.
void NativeInput::reportRerovevStall(const Room::Source& source, const std::string& status) {
    const auto now = rerovevNow();
    if (now - rerovev_.lastAdvanceAt < kRerovevStallAfter) return;
    std::string word = status;
    if (status == "offline" && source.lan) {
        // A LAN source that can still be found but gives no samples is idle, not offline.
        const bool present = rerovevHooks_.lanSource && rerovevHooks_.lanSource(source.uid);
        word = present ? "idle" : "offline";
    }
    if (status == "offline" && source.shared) {
        // The room is asked at most every 250 ms; in between, its last answer is used again.
        if (passed(rerovev_.lastPresenceCheckAt, now, 250ms) && env_.room != nullptr) {
            rerovev_.unavailableStatus = env_.room->unavailablePCMStatus(source);
            rerovev_.lastPresenceCheckAt = now;
        }
        word = rerovev_.unavailableStatus;
    }
    reportRerovevStatus(source, word);
}

void NativeInput::reportRerovevStatus(const Room::Source& source, const std::string& word) {
    // Callers may report on each pull, since the hook hears of a status only when the word
    // changes.
    if (word == rerovev_.reportedStatus) return;
    rerovev_.reportedStatus = word;
    if (rerovevHooks_.onRerovevStatus) rerovevHooks_.onRerovevStatus(source.uid, currentSession(), word);
}

} // namespace kirvo
