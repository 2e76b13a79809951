#pragma once
// The service's programme side: the room's one master programme behind the `ProgrammeServices`
// seam. It follows the election, resets the programme with its room, names its identity for the
// reset and heal words, meters the master's packets and builds the master's loudness and plain RMS
// replies and answers the heal words over it, keeps the stem and group meters with their loudness, plain RMS and radar
// replies, and serves the paged history reads and the loudness distribution on the read frame, the
// recovery file, the checkpoint upload and the session export.

#include <functional>
#include <map>
#include <optional>

#include "master/RerovevMasterProgramme.h"
#include "master/StemMeter.h"
#include "warden/ProgrammeServices.h"
#include "warden/platform/RecoveryFile.h"

namespace kirvo {

struct LanHistoryScope;
class LentMetering;

class MasterProgrammeServices : public ProgrammeServices {
public:
    MasterProgrammeServices() = default;
    /** With smaller capacities and row limits (tests, fuzzing). */
    explicit MasterProgrammeServices(const RerovevMasterProgramme::Limits& limits) : programme_(limits) {}

    void sync(RoomState& state) override;
    void resetRoom(RoomState& state, const std::string& id) override;
    MasterIdentity masterIdentity(const RoomState& state) const override;
    /** Tells the programme whether the master's room pauses on a stopped transport. */
    void beforeMasterPacket(RoomState& state, const std::string& sourceId, const AnalysisSnapshot& packet) override;
    /** Master packets go into the programme (and drop the stem meter of their id); an active Stem's
        packets into its stem meter; every packet that is not the master's feeds the group meter of
        its source's group. A packet without its metering copy, or metering that runs out of memory,
        clears the programme or erases the meter concerned; the upload still counts as published. */
    void meterPacket(RoomState& state, const std::string& sourceId, const std::string& connection, bool master,
                     bool followsStem, const AnalysisSnapshot* packet, const RerovevHostTimecode& timecode) override;
    /** As `meterPacket`, but a Stem's packet is only prepared for its meter under the mutex: the
        core runs over it in the returned work, which publishes the meter's new state (hops,
        snapshot, sample end) under the mutex again. So does the group meter's window when it
        continues the meter exactly; while that runs, other members' uploads leave their frames to
        it, and its publish takes them on as more work (a few rounds, the last under the mutex).
        Any other group window, and the master programme, are metered here under the mutex. */
    std::unique_ptr<DeferredMetering> meterPacketDeferred(RoomState& state, const std::string& sourceId,
                                                          const std::string& connection, bool master, bool followsStem,
                                                          const AnalysisSnapshot* packet,
                                                          const RerovevHostTimecode& timecode) override;

    /** "M" (serial bare) and "LOUDNESS M" (`withAuthorityEpoch`: serial quoted, then the authority
        epoch): the whole reply line, or "ERR unavailable" without a master programme. The caller
        has checked the requested id. */
    std::string programmeJson(RoomState& state, bool withAuthorityEpoch) override;
    /** `programmeJson` with the mutex held, its current short rows formatted after the release. */
    std::unique_ptr<DeferredReply> programmeCopy(RoomState& state, bool withAuthorityEpoch,
                                                 std::string& reply) override;
    /** "RMS": the master's plain RMS line for kind "M" when `id` is both the elected master and the
        programme's source; kind "G" the available group meter's, any other kind the stem meter's;
        "ERR unavailable" otherwise. */
    std::string sourcePlainRmsJson(RoomState& state, const std::string& kind, const std::string& id,
                                   bool withAuthorityEpoch) override;
    /** "HEALINFO": the programme's heal clock (`nativeClock` for a trailing "C"). The dispatcher has
        checked the epoch, scope and identity. */
    std::string healInfoJson(RoomState& state, bool nativeClock) override;
    /** "HEALCLEAR": ends the heal restriction pinned by `selectionRevision` and answers its status;
        `generation` is the checked request field. */
    std::string healClearJson(RoomState& state, std::uint64_t generation, std::uint64_t selectionRevision) override;
    /** "HEALPLAN" and "HEALAPPLY" (`apply`), with the LAN room `scope` when rewritten from a LAN
        word: the whole reply, "ERR invalid" for a malformed line, else the heal reply object. The
        mutex is taken twice, planning runs on private copies in between. */
    std::string healPlanReply(RoomState& state, const std::vector<std::string>& fields, bool apply,
                              const std::string& scope);
    /** Runs between the two holds of the mutex of a heal request that was planned (tests). */
    std::function<void()> betweenHealHolds;
    /** Answers "HEALPLAN" and "HEALAPPLY" on the socket; true when the whole reply was written. */
    bool serveHealPlan(RoomState& state, int socket, const std::vector<std::string>& fields, const std::string& scope);

    // --- stem and group meters
    /** The readable meter of `id` (group meter when `group`), or null: it exists, its room was not
        reset since its last window, it was updated at most 2 s ago and, for a group, a one-frame
        read of the group now succeeds and reports its generation, epoch and sample end exactly
        (any, while a window that continued the meter runs: the meter then answers as it was
        before that window, and the window's upload feeds it what the group did since). Prunes the
        chosen map first. */
    StemMeter* availableStemMeter(RoomState& state, const std::string& id, bool group);
    bool availableMeterSerial(RoomState& state, const std::string& id, bool group, std::uint64_t& serial) override;
    void markMetersForReset(RoomState& state, const std::string& roomId) override;
    void pruneMeters(RoomState& state) override;
    /** "LOUDNESS id" and "LOUDNESS G id": the meter's reply line, or "ERR unavailable". */
    std::string stemMeterJson(RoomState& state, const std::string& id, bool group) override;
    /** "LOUDNESS_RADAR" (5 or 6 fields): the points after a cursor, "ERR command", "ERR cursor" or
        "ERR unavailable"; changes nothing. */
    std::string stemRadarJson(RoomState& state, const std::vector<std::string>& fields) override;
    /** "LOUDNESS_RADAR" with the mutex held: the checks and a copy of the points to format after
        the release, or null with the error line in `reply`. */
    std::unique_ptr<DeferredReply> stemRadarCopy(RoomState& state, const std::vector<std::string>& fields,
                                                 std::string& reply) override;

    // --- paged reads on the shared read frame (each takes the mutex itself and answers on the
    // socket; true when the whole reply was written)
    /** Routes "J" (4 or 5 fields), "V" (4), "K" (5), "Y" and "Z" (5), "D" (3 or 4), "W" (5 or 6),
        "W10" (6), "W10A" (7), and "W10I" and "W10V" (any count) to the read handlers below, without
        a scope, "HEALPLAN"/"HEALAPPLY" to `serveHealPlan`, "Q" (3) to `serveSessionExport`, and the LAN
        history words (any count) to `serveLanHistory`; any other word gets the base class's answer. */
    bool serveIndexed(RoomState& state, int socket, const std::vector<std::string>& fields,
                      const std::string& registeredId, const std::string& connection,
                      const std::string& scope) override;
    /** "J" after a cursor (1..256 rows; the 5-field form with the session serial) and "V", the
        newest hops (1..600). "ERR command" for another shape, "ERR cursor" for a bad limit, serial
        or cursor, "ERR unavailable" when the id is not the elected master's programme (or its
        serial), the scope no longer holds, or the programme keeps no history. With a scope the
        serial is quoted and "resetAuthorityEpoch" follows it. */
    bool serveHistory(RoomState& state, int socket, const std::vector<std::string>& fields,
                      const LanHistoryScope* scope);
    /** "K": mappings after a cursor, errors as for "J". */
    bool serveMappings(RoomState& state, int socket, const std::vector<std::string>& fields);
    /** "Y" (losses) and "Z" (boundaries) after a cursor, errors as for "J". */
    bool serveEvidence(RoomState& state, int socket, const std::vector<std::string>& fields);
    /** "D": the master's distribution (3 fields, or kind "M") or a stem's ("S") or group's ("G")
        meter's. "ERR source" for another shape or kind, "ERR session" for a bad serial, "ERR
        unavailable" for no such measurement of that serial or a scope that no longer holds. */
    bool serveDistribution(RoomState& state, int socket, const std::vector<std::string>& fields,
                           const LanHistoryScope* scope);
    /** "W" (5 fields: the master's one-second rows; 6: kind "S", "G" or "M", id, serial, cursor,
        limit), "W10" (6: 100 ms rows) and "W10A" (7: "M", id, serial, "live" or a segment base,
        cursor, limit). "ERR source" for another shape or kind, "ERR cursor" for a bad serial,
        segment, cursor or limit (1..1,024), "ERR unavailable" for no readable meter or programme
        of that serial, a missing timeline or a failing page, or a scope that no longer holds. */
    bool serveTimeline(RoomState& state, int socket, const std::vector<std::string>& fields,
                       const LanHistoryScope* scope);
    /** "W10I" (6 fields: "M", id, serial, cursor, limit 1..128): the archived segments that hold
        rows after a base. "W10V" (8 fields: "M", id, serial, authority epoch, "TC" or "DAW", first
        and end seconds at most 600 s apart; 9 with "ALL"): the row ranges recorded in that window.
        "ERR invalid" for any shape or field error, "ERR unavailable" for a stale epoch, another
        programme or serial, or a scope that no longer holds. No size bound. */
    bool serveArchivedShortInventory(RoomState& state, int socket, const std::vector<std::string>& fields,
                                     const LanHistoryScope* scope);
    bool serveArchivedShortViewport(RoomState& state, int socket, const std::vector<std::string>& fields,
                                    const LanHistoryScope* scope);
    /** The LAN history words, each with the receiver's scope handed on to the read it maps to:
        "LANARCH" (scope of kind "M", id, serial, "INDEX" cursor limit | "PAGE" segment cursor limit
        | "VIEW" first end clock, where a clock "TC-ALL" or "DAW-ALL" asks for every range) to
        "W10I", "W10A" or "W10V"; "LANRADAR" (scope, id, serial, cursor, "1" or "10"): "M" (cursor
        "-", rate "10") the newest 600 hops as "V", "G" the group radar with "resetAuthorityEpoch"
        as its first member; "LANDIST" (scope, id, serial) to "D"; "LANTIME" (scope, id, serial,
        cursor, limit, "1" or "10") to "W" or "W10". Their own shape errors answer "ERR invalid",
        an allocation failure of the radar "ERR memory". */
    bool serveLanHistory(RoomState& state, int socket, const std::vector<std::string>& fields);
    bool serveLanArchive(RoomState& state, int socket, const std::vector<std::string>& fields);
    bool serveLanRadar(RoomState& state, int socket, const std::vector<std::string>& fields);
    bool serveLanDistribution(RoomState& state, int socket, const std::vector<std::string>& fields);
    bool serveLanTimeline(RoomState& state, int socket, const std::vector<std::string>& fields);
    /** Under the mutex: the master's playhead now from a one-frame relay read (valid only while
        playing with a host position; timecode from the source's host mapping when it covers the
        window). `transportState` takes the newest frame's state, unchanged when none was read. */
    RerovevHostClock masterTimelineLiveClock(RoomState& state, const std::string& id, std::uint8_t& transportState);

    // --- checkpoint: recovery file, checkpoint upload and session export (CheckpointHandlers.cpp)
    /** Reads the recovery file at start (no lock: before the first connection) and builds what a
        restore installs, so that the master's first packet only swaps it in; a file that is not a
        private regular file of 24 B..512 MiB, or does not decode, leaves `recovered` as it was. */
    void loadRecovery(RoomState& state) override;
    /** Builds the checkpoint under the mutex, then encodes and replaces the recovery file without
        it; nothing is written when there is nothing to save or the image cannot be made. */
    void saveRecovery(RoomState& state) override;
    void discardRecovered(RoomState& state) override;
    /** "I": decodes the image and builds what a restore installs, without the mutex (NoMemory when
        it cannot be allocated). */
    DecodeResult decodeCheckpoint(const std::string& image, std::unique_ptr<DecodedCheckpoint>& out) override;
    /** "I" after the room reset: restores the programme for `sourceId` on `connection` in its room. */
    bool restoreCheckpoint(RoomState& state, DecodedCheckpoint& decoded, const std::string& sourceId,
                           const std::string& connection) override;
    /** "Q" (3 fields: id, serial "-" or 1..7 digits not 0): "STATE\t<n>" and the checkpoint image of
        the elected master's programme; "ERR invalid" for a bad serial field, "ERR unavailable" for
        another id or serial or nothing to checkpoint, "ERR checkpoint" when the image cannot be
        encoded, "ERR memory" when out of memory. Encodes and writes without the mutex. */
    bool serveSessionExport(RoomState& state, int socket, const std::vector<std::string>& fields);
    /** The checkpoint loaded from the recovery file and not yet consumed (under the mutex). */
    const RerovevMasterProgramme::Checkpoint* recovered() const {
        return recovered_ ? recovered_->checkpoint.get() : nullptr;
    }
    /** Runs after each recovery or "I" image is decoded, before it is built for a restore: tests
        make decoding slow with it. */
    std::function<void()> slowDecode;
    /** The write call of the recovery save (tests make it fail). */
    platform::WriteCall recoveryWrite = nullptr;

    std::map<std::string, StemMeter>& stemMeters() { return stemMeters_; }
    std::map<std::string, StemMeter>& groupMeters() { return groupMeters_; }

    /** The programme itself; use it only with `RoomState::authorityMutex` held. */
    RerovevMasterProgramme& programme() { return programme_; }

private:
    /** Under the mutex: the scope (when given) holds for `id`, and after a sync `id` names the
        elected master's programme and `serial` (when given) its session; null, or the error line. */
    const char* masterReadLocked_(RoomState& state, const LanHistoryScope* scope, const std::string& id,
                                  const std::optional<std::uint64_t>& serial);
    std::string masterPlainRmsJson() const;
    friend class UploadMetering;
    std::unique_ptr<LentMetering> meterStemPacket_(RoomState& state, const std::string& sourceId,
                                                   const std::string& connection, const AnalysisSnapshot* packet,
                                                   const RerovevHostTimecode& timecode, std::int64_t now);
    /** Feeds the group meter of the source's group, or leaves the work lent out (see `feedGroup_`). */
    std::unique_ptr<LentMetering> feedGroupMeter_(RoomState& state, const std::string& sourceId, std::int32_t frames,
                                                  std::int64_t now);
    /** Feeds the group's meter with the frames after it (the newest `frames` when it has no place
        to continue from). With `lend`, a window that continues the meter exactly is lent out to
        run without the mutex; while one is lent, the feed only records `frames` in
        `groupFeedsBehind_`. */
    std::unique_ptr<LentMetering> feedGroup_(RoomState& state, const RerovevRoomAuthority::Group& group,
                                             std::int32_t frames, std::int64_t now, bool lend = true);
    /** `pruneStemMeters` unless the registry is still at the revision of the last prune: a meter
        is only ever made or rebuilt for the active Stem it matches, so it can go stale only when
        the registry changes. */
    void pruneStemMeters_(RoomState& state);
    /** Once a lent group window was published: feeds the group again when uploads were left to
        it, without lending when not `lend`. */
    std::unique_ptr<LentMetering> catchUpGroupMeter_(RoomState& state, const std::string& groupId, bool lend);

    /** Recovery of a master packet's programme from the recovery file (under the mutex). */
    void recoverLocked_(RoomState& state, const std::string& sourceId);

    RerovevMasterProgramme programme_;
    /// The recovery file's image, decoded and built at start, until the master's first packet.
    std::unique_ptr<RerovevMasterProgramme::PreparedRestore> recovered_;
    std::map<std::string, StemMeter> stemMeters_;
    std::map<std::string, StemMeter> groupMeters_;
    /** Per group id: the frame count of the newest upload that found the group meter's window lent
        out and left its frames to it. */
    std::map<std::string, std::int32_t> groupFeedsBehind_;
    std::optional<std::uint64_t> stemMetersPrunedAt_; ///< registry revision of the last stem meter prune
};

} // namespace kirvo
