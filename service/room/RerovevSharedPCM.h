// The room's relay of live PCM: per source a rolling window of the newest frames it delivered
// without a break, plain and delayed reads of one source, summed reads of a stem group, and the
// bookkeeping of room resets.
//
// Not thread-safe: the service calls every member with its one mutex held. Times are steady-clock
// nanoseconds passed in by the caller (`now`). Identities come from the registry, which the relay
// only reads.
#pragma once

#include "room/FrameRing.h"
#include "room/RerovevRoomAuthority.h"
#include "wire/AnalysisSnapshot.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

class RerovevSharedPCM {
public:
    using TimePoint = std::int64_t;
    using Format = RerovevRoomAuthority::Format;

    /// Most frames a rolling window holds.
    static constexpr std::int32_t windowFrames = 24'576;
    /// Most frames a packet may carry.
    static constexpr std::int32_t maxPacketFrames = 8'192;
    /// Most frames one read returns.
    static constexpr std::int32_t maxReadFrames = 16'384;
    /// Longest read delay, and its step.
    static constexpr std::int32_t maxDelayMs = 300;
    static constexpr std::int32_t delayStepMs = 5;
    /// A record last updated longer ago than this is stale and never read.
    static constexpr std::int64_t freshForNs = 2'000'000'000;

    /// Ring of a stem's recent past for delayed reads: `capacity` = round(rate x 0.3) + 16,384 frames.
    /// Source frame f lies at ring position f mod capacity; [oldest, end) is valid and never longer
    /// than capacity. Sized once at creation.
    class DelayWindow {
    public:
        /// A ring for the window's rate and channels, already holding its last `capacity` frames.
        explicit DelayWindow(const AnalysisSnapshot& window);

        /// Stores the packet's new frames. With `continues` the valid range keeps growing from
        /// `oldest` and only frames after `end` are written; without it the valid range restarts at
        /// the packet; so does a packet said to continue that does not reach back to `end`. A packet
        /// of another channel count (or with too few samples) leaves the ring empty at its end.
        void write(const AnalysisSnapshot& packet, bool continues);

        /// `count` frames from source sample `first`: labels, availability, rate, generation and
        /// dropped-frame count from `templ`; clock and timecode runs clipped to the range; no host
        /// position and continuity epoch 0. Precondition: oldest() <= first, first + count <= end().
        AnalysisSnapshot read(const AnalysisSnapshot& templ, std::int64_t first, std::int32_t count) const;

        std::int32_t capacity() const { return capacity_; }
        std::int32_t channels() const { return channels_; }
        std::int64_t oldest() const { return oldest_; }
        std::int64_t end() const { return end_; }

    private:
        std::int32_t capacity_ = 0;
        std::int32_t channels_ = 0;
        FrameRing ring_;
        std::vector<AnalysisClockRun> clockRuns_;
        std::vector<AnalysisTimecodeRun> timecodeRuns_;
        std::int64_t oldest_ = 0;
        std::int64_t end_ = 0;
    };

    /// The rolling window of a record: the newest unbroken run of a source's frames, at most 24,576.
    /// Its frames live in a ring sized once, so a continuing packet costs only its new frames and a
    /// read only the frames it takes; every other field is kept as a snapshot without frames. Its
    /// contents are always those that `append` and `slice` give on a whole-window snapshot.
    class RollingWindow {
    public:
        /// The window becomes the packet itself. Precondition: the packet's shape was accepted
        /// (`channels` x `actualFrames` samples, at most 8,192 frames).
        void assign(AnalysisSnapshot packet);
        /// The window becomes `append`(window, packet); a packet that does not reach past the
        /// window's end, or of another channel count, becomes the window itself as `append` says.
        void append(AnalysisSnapshot packet);
        /// Sets the host position fields of the window.
        void setHost(bool mapped, std::int64_t hostStart, std::int64_t hostEnd);

        /// Every field of the window except its frames: `samples` and `transport` are empty.
        const AnalysisSnapshot& fields() const { return fields_; }
        /// Frames [offset, offset + count) as `slice` cuts them from the whole window; false when
        /// offset < 0, count < 1 or the range passes the window's end.
        bool slice(std::int32_t offset, std::int32_t count, AnalysisSnapshot& out) const;
        /// As `slice`, but the samples are added to `sum` (the window's channels x count, planar)
        /// instead of being copied: `out.samples` is left empty.
        bool sliceAdding(std::int32_t offset, std::int32_t count, AnalysisSnapshot& out, float* sum) const;
        /// The whole window as one snapshot (copies every frame).
        AnalysisSnapshot copy() const;

    private:
        bool sliceFields_(std::int32_t offset, std::int32_t count, AnalysisSnapshot& out) const;

        AnalysisSnapshot fields_;
        FrameRing ring_;
        /// The ring holds one transport byte per frame of the window (always after an append).
        bool transportFull_ = false;
        /// Otherwise the window's transport list as the packet brought it (empty, or of another length).
        std::vector<std::uint8_t> looseTransport_;
    };

    /// The rolling window and bookkeeping of one source that published.
    struct Record {
        RollingWindow window;               ///< newest unbroken run, at most 24,576 frames
        std::string connection;             ///< the connection that published it
        TimePoint updated = 0;              ///< time of the last accepted packet
        std::int32_t serial = 0;            ///< serial of the unbroken run (readers' continuity epoch)
        bool hostKnown = false;             ///< the newest packet carried a host position
        std::int64_t hostFrom = 0;          ///< source sample from which the host advanced without a break
        std::int64_t hostEnd = 0;           ///< host sample at the window's end
        std::int64_t hostBreaks = 0;        ///< host-position breaks seen on this connection
        bool stem = false;                  ///< the source was a Stem when the last packet was accepted
        std::unique_ptr<DelayWindow> delay; ///< created by the first delayed read
        bool resetCrossed = false;          ///< the run began with a packet straddling a reset floor
    };

    /// What a room reset dropped of a source: packets at or before `sampleEnd` of that identity are refused.
    struct ResetFloor {
        std::string connection;
        std::uint32_t generation = 0;
        std::uint32_t continuityEpoch = 0;
        std::int64_t sampleEnd = 0;
    };

    /// A reader's position: the `generation`, `continuityEpoch` and `sampleEnd` of the last window it took.
    struct Cursor {
        std::uint32_t generation = 0;
        std::uint32_t epoch = 0;
        std::int64_t end = 0;
    };

    /// One member's run as a group read saw it (host fields 0 in a group of one).
    struct GroupMemberRun {
        std::string memberId;
        std::int32_t serial = 0;
        std::int64_t hostFrom = 0;
        std::int64_t hostBreaks = 0;
        bool operator==(const GroupMemberRun&) const = default;
    };

    /// Alignment state of one group between reads.
    struct GroupEpoch {
        std::uint64_t groupGeneration = 0;
        std::vector<GroupMemberRun> runs; ///< in the order of the group's online ids
        std::int32_t epoch = 0;           ///< renewed whenever any run changes
        std::int32_t memberEpoch = 0;     ///< renewed when members, serials or generation change
        std::int32_t hostEpoch = 0;       ///< renewed with memberEpoch and when host positions break
    };

    /// Optional output of a group read.
    struct GroupClock {
        std::int32_t memberEpoch = 0;
        std::int32_t hostEpoch = 0;
        bool resetCrossed = false; ///< every member record read began its run across a reset floor
    };

    /// `serialSeed`: the start value of the serial counter (its low 31 bits are used); the service
    /// passes a random seed, so serials of one run of the service are not those of the last one.
    explicit RerovevSharedPCM(std::uint32_t serialSeed);

    /// Accepts one decoded packet of `sourceId` from `connection` into its record. False, and nothing
    /// changed except a reset floor that the packet had already passed, when the source is not
    /// registered active on that connection, the packet breaks a shape rule (not ready, a
    /// discontinuity, generation < 1, 1..8,192 frames, requested == actual, exactly the registered
    /// labels and rate, all channels available, finite samples, consistent positions), it lies at or
    /// before a matching reset floor, or it repeats or steps back within its run.
    bool publish(const RerovevRoomAuthority& authority, const std::string& sourceId, const std::string& connection,
                 AnalysisSnapshot packet, TimePoint now);

    /// Restamps the record of `sourceId` on `connection` as updated at `now` when that is later: the
    /// service calls it as an upload's handling under the lock ends, so a window counts as fresh from
    /// when readers can first see it, however long the metering of its packet took.
    void markFresh(const std::string& sourceId, const std::string& connection, TimePoint now);

    /// True when the packet continues exactly the window that the source published as a stem on
    /// `connection` (same generation, epoch, rate and labels; starts at the window's end).
    bool followsStem(const std::string& sourceId, const std::string& connection, const AnalysisSnapshot& packet) const;

    /// The newest `frames` (1..16,384) of an active source, `delayMs` (0..300, a multiple of 5) in
    /// the past; a delay needs a Stem and creates the record's delay window on first use. With
    /// `partial` fewer frames are returned when fewer are there. With a cursor of the same generation
    /// and serial only the frames after it are returned, and nothing new fails. The result's
    /// `continuityEpoch` is the record's serial. False, with `out` untouched, when the source or a
    /// fresh record (updated 0..2 s before `now`) on its current connection and format is missing,
    /// or too few frames are held.
    bool takeSource(const RerovevRoomAuthority& authority, const std::string& sourceId, AnalysisSnapshot& out,
                    std::int32_t frames, TimePoint now, bool partial, std::optional<Cursor> cursor,
                    std::int32_t delayMs);

    /// The online members of group `groupId` summed on the host timeline. A group of one is read
    /// through its member (the member's own positions). Otherwise positions are host positions and
    /// the span is the one every member covers, ending `delayMs` before the earliest member end.
    /// The result carries the low 32 bits of the group generation and the group epoch as
    /// `continuityEpoch`. False, with `out` and `clock` untouched, when a member is missing, stale,
    /// of another format or without host position, the span is too short, the members' host
    /// positions broke unequally, or a sum is not finite.
    bool takeGroup(const RerovevRoomAuthority& authority, const std::string& groupId, AnalysisSnapshot& out,
                   std::int32_t frames, TimePoint now, bool partial, std::optional<Cursor> cursor, GroupClock* clock,
                   std::int32_t delayMs);

    /// Updates and returns the group's stored epochs for the members' runs; none when the members'
    /// host-break counts changed by different amounts.
    std::optional<GroupEpoch> groupEpoch(const RerovevRoomAuthority::Group& group,
                                         const std::vector<GroupMemberRun>& runs);

    /// Drops records and reset floors of sources no longer active on their connection, epochs of
    /// groups that are gone and reset serials of rooms without an active source. Every member adds
    /// only what the registry keeps, so nothing is left to drop until the registry's revision changes.
    void prune(const RerovevRoomAuthority& authority);

    /// Resets the room of a source or group: every record of the room becomes a reset floor, the
    /// room's group epochs go and its reset serial advances (never to 0). False when the id has no room.
    bool resetRoom(const RerovevRoomAuthority& authority, const std::string& id);

    /// The room of the first active source with that id, else of the first group with that id and
    /// an online member, else empty.
    static std::string selectedRoom(const RerovevRoomAuthority& authority, const std::string& id);

    /// The room's reset serial (0 when never reset). False when the id has no room.
    bool roomResetSerial(const RerovevRoomAuthority& authority, const std::string& id, std::uint64_t& out) const;

    /// The rolling window after a continuing packet: the last frames of `oldWindow` followed by the
    /// packet's frames after `oldWindow.sampleEnd`, at most 24,576 in all, with one transport byte
    /// per frame. Precondition: same channel layout, and the packet ends after the old window and
    /// starts at or before its end.
    static AnalysisSnapshot append(const AnalysisSnapshot& oldWindow, const AnalysisSnapshot& packet);

    /// Frames [offset, offset + count) of a window. False when offset < 0, count < 1 or the range
    /// passes the window's end.
    static bool slice(const AnalysisSnapshot& window, std::int32_t offset, std::int32_t count, AnalysisSnapshot& out);

    /// Old runs clipped to [keepFrom, oldEnd), then new runs clipped to [oldEnd, newEnd); empty
    /// runs left out, adjacent runs not merged.
    static std::vector<AnalysisClockRun> joinedRuns(const std::vector<AnalysisClockRun>& oldRuns,
                                                    const std::vector<AnalysisClockRun>& newRuns, std::int64_t keepFrom,
                                                    std::int64_t oldEnd, std::int64_t newEnd);
    static std::vector<AnalysisTimecodeRun> joinedRuns(const std::vector<AnalysisTimecodeRun>& oldRuns,
                                                       const std::vector<AnalysisTimecodeRun>& newRuns,
                                                       std::int64_t keepFrom, std::int64_t oldEnd, std::int64_t newEnd);

    /// The record's window has exactly the format: channel count, labels in order, rate.
    static bool matches(const Record& record, const Format& format);
    static bool matchesSnapshot(const AnalysisSnapshot& snapshot, const Format& format);

    /// The record's delay window, created from its rolling window when absent.
    static DelayWindow& delayWindow(Record& record);

    /// The reset serial that follows `serial`: +1, wrapping from the largest value to 1.
    static std::uint64_t followingResetSerial(std::uint64_t serial);

    /// Read access for the service's commands and meters.
    const Record* record(const std::string& sourceId) const;
    const ResetFloor* resetFloor(const std::string& sourceId) const;
    const GroupEpoch* storedGroupEpoch(const std::string& groupId) const;

private:
    std::int32_t drawSerial_();

    std::map<std::string, Record> records_;
    std::map<std::string, ResetFloor> resetFloors_;
    std::map<std::string, GroupEpoch> groupEpochs_;
    std::map<std::string, std::uint64_t> roomResetSerials_;
    std::int32_t nextSerial_ = 0;
    std::optional<std::uint64_t> prunedAt_; ///< the registry revision of the last prune
};

} // namespace kirvo
