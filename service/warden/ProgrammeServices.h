#pragma once
// What the service asks of the master programme, the stem and group meters, the recovery file and
// the read handlers over them. This base class answers as the service must while none of them can
// serve: the master programme has no source, no meter is available, nothing is recovered, and every
// read is "ERR unavailable". The full programme side derives from it and replaces these answers.
//
// Members marked "locked" are called with `RoomState::authorityMutex` held; the socket handlers take
// the mutex themselves and answer on the socket, returning false only when a send failed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "warden/SourceTimecode.h"
#include "wire/AnalysisSnapshot.h"

namespace kirvo {

struct RoomState;

/** The identity of the master programme as the reset and heal words pin it. */
struct MasterIdentity {
    std::string sourceId; ///< empty while the programme has no source
    std::uint64_t sessionSerial = 0;
    std::uint64_t generation = 0;
    /// The programme is measured, or its heal edited the clock (and not without a clock edit).
    bool resettable = false;
};

/** The reply words shared by the default answers. */
inline constexpr const char* replyUnavailable = "ERR unavailable\n";

class ProgrammeServices {
public:
    virtual ~ProgrammeServices() = default;

    // --- master programme (locked)
    /** Follows the authority's election (after every tick). */
    virtual void sync(RoomState&) {}
    /** Resets the master programme when `id` is a source of its room. */
    virtual void resetRoom(RoomState&, const std::string& /*id*/) {}
    virtual MasterIdentity masterIdentity(const RoomState&) const { return {}; }
    /** The session serial of the available stem meter (group meter when `group`) of `id`. */
    virtual bool availableMeterSerial(RoomState&, const std::string& /*id*/, bool /*group*/,
                                      std::uint64_t& /*serial*/) {
        return false;
    }
    /** Marks every stem and group meter of the room for reset. */
    virtual void markMetersForReset(RoomState&, const std::string& /*roomId*/) {}
    /** Housekeeping: drops meters whose source or group is gone. */
    virtual void pruneMeters(RoomState&) {}
    /** Discards a recovered checkpoint that was not applied yet. */
    virtual void discardRecovered(RoomState&) {}

    // --- recovery file (called by the service at start, every 30 s and at stop; never throws)
    virtual void loadRecovery(RoomState&) {}
    virtual void saveRecovery(RoomState&) {}

    // --- JSON builders of the dispatcher (locked); each returns a whole reply ending in "\n"
    virtual std::string programmeJson(RoomState&, bool /*readerForm*/) { return replyUnavailable; }
    /** A reply whose data was copied under the mutex, formatted after its release. */
    struct DeferredReply {
        virtual ~DeferredReply() = default;
        virtual std::string format() const = 0;
    };
    /** `programmeJson` in two steps: under the mutex the reply's data, or null with the whole reply
        in `reply`. Unless overridden, all of it under the mutex. */
    virtual std::unique_ptr<DeferredReply> programmeCopy(RoomState& state, bool readerForm, std::string& reply) {
        reply = programmeJson(state, readerForm);
        return nullptr;
    }
    virtual std::string stemMeterJson(RoomState&, const std::string& /*id*/, bool /*group*/) {
        return replyUnavailable;
    }
    virtual std::string sourcePlainRmsJson(RoomState&, const std::string& /*kind*/, const std::string& /*id*/, bool) {
        return replyUnavailable;
    }
    virtual std::string stemRadarJson(RoomState&, const std::vector<std::string>& /*fields*/) {
        return replyUnavailable;
    }
    /** `stemRadarJson` in two steps: under the mutex the checks and a copy, or null with the whole
        reply in `reply`. Unless overridden, all of it under the mutex. */
    virtual std::unique_ptr<DeferredReply> stemRadarCopy(RoomState& state, const std::vector<std::string>& fields,
                                                         std::string& reply) {
        reply = stemRadarJson(state, fields);
        return nullptr;
    }
    /** "HEALINFO" once its identity checks passed; `nativeClock` for a trailing "C". */
    virtual std::string healInfoJson(RoomState&, bool /*nativeClock*/) { return replyUnavailable; }
    /** "HEALCLEAR" once its identity checks passed. */
    virtual std::string healClearJson(RoomState&, std::uint64_t /*generation*/, std::uint64_t /*selectionRevision*/) {
        return replyUnavailable;
    }

    // --- packet uploads (locked): the master's share and the meters' share of an accepted packet
    /** Before publishing a master packet: recovery, transport-sync mode, transport start. */
    virtual void beforeMasterPacket(RoomState&, const std::string& /*sourceId*/, const AnalysisSnapshot&) {}
    /** After publishing: meter the packet (master programme, stem meter, group meter). `packet` is
        null when its copy for metering could not be allocated; `followsStem` is the relay's answer
        for a master packet. */
    virtual void meterPacket(RoomState&, const std::string& /*sourceId*/, const std::string& /*connection*/,
                             bool /*master*/, bool /*followsStem*/, const AnalysisSnapshot* /*packet*/,
                             const RerovevHostTimecode&) {}
    /** The part of an upload's metering that runs without the mutex. */
    struct DeferredMetering {
        virtual ~DeferredMetering() = default;
        /** Without the mutex, on the uploading connection's thread. */
        virtual void run() noexcept = 0;
        /** Under the mutex again (the first call before the window is marked fresh). True when it
            took on more work: `run` without the mutex and `publishLocked` again, until false. */
        virtual bool publishLocked(RoomState&) = 0;
    };
    /** `meterPacket`, except that it may leave work to finish after the mutex is released (null
        when none); `packet` must outlive that work. Runs all of `meterPacket` unless overridden. */
    virtual std::unique_ptr<DeferredMetering> meterPacketDeferred(RoomState& state, const std::string& sourceId,
                                                                  const std::string& connection, bool master,
                                                                  bool followsStem, const AnalysisSnapshot* packet,
                                                                  const RerovevHostTimecode& timecode) {
        meterPacket(state, sourceId, connection, master, followsStem, packet, timecode);
        return nullptr;
    }
    /** A checkpoint decoded from an "I" image, owned by the connection until it is restored. */
    struct DecodedCheckpoint {
        virtual ~DecodedCheckpoint() = default;
    };
    enum class DecodeResult { Ok, NoMemory, Invalid };
    /** Decodes an "I" image before the lock is taken. NoMemory: the checkpoint cannot be allocated
        ("ERR memory", the connection ends); Invalid: the image cannot be decoded ("ERR state"). */
    virtual DecodeResult decodeCheckpoint(const std::string& /*image*/, std::unique_ptr<DecodedCheckpoint>& /*out*/) {
        return DecodeResult::Invalid;
    }
    /** Restores the master programme of `sourceId` on `connection` from a decoded image, after the
        room reset of the source (locked); true when restored. */
    virtual bool restoreCheckpoint(RoomState&, DecodedCheckpoint&, const std::string& /*sourceId*/,
                                   const std::string& /*connection*/) {
        return false;
    }

    // --- socket handlers of the read and control families built apart (they take the mutex)
    /** Every word of the command index that is served by a handler of its own. */
    virtual bool serveIndexed(RoomState&, int socket, const std::vector<std::string>& fields,
                              const std::string& registeredId, const std::string& connection, const std::string& scope);
};

} // namespace kirvo
