#pragma once
// The registry that every Zadudiv instance of one process shares: a slot per instance, a local
// master election with a 1 s hold-off, local stem groups, and PCM windows (one instance's or a
// group's sum) for the process's loopback room server and each instance's publisher.
//
// Lock order: a slot's lock, then the capture's lock. The broker mutex is held only for bookkeeping
// and never while a slot or capture lock is taken. The audio thread takes none of these locks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "room/AnalysisCapture.h"
#include "wire/AnalysisSnapshot.h"

namespace kirvo {

class RerovevBroker {
public:
    enum class Role : std::uint32_t { Master = 0, Stem = 1 };

    struct Format {
        double sampleRate = 0.0; ///< Hz; 0 until the instance first reports a format
        std::vector<std::string> labels;
    };

    /// The view of one slot that readers get.
    struct Source {
        std::string id;
        bool active = false;
        Role preferredRole = Role::Master;
        Role effectiveRole = Role::Stem;
        bool standby = false; ///< active, prefers Master, but is not the local master
        std::string roomId;
        std::string stemName;
        double sampleRate = 0.0;
        std::vector<std::string> labels;
        std::string groupId; ///< empty when the slot belongs to no group
    };

    struct GroupKey {
        std::string roomId;
        std::string stemName;
        double sampleRate = 0.0;
        std::vector<std::string> labels;
        /// Room and stem name bytewise, then rate, then the labels element by element.
        friend bool operator<(const GroupKey& a, const GroupKey& b);
    };

    struct Group {
        std::string id; ///< "stem-" and a number never reused within the process
        std::string roomId;
        std::string name;
        Format format;
        std::vector<std::string> memberIds; ///< by attach sequence, then id
        std::vector<std::string> onlineIds; ///< the members whose active flag is set, same order
        std::uint64_t generation = 1;       ///< increased whenever either list changes
    };

    /// Steady-clock time in nanoseconds; tests pass a manual clock.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::size_t kMaxSlots = 16;
    static constexpr std::size_t kMaxGroups = 8;
    static constexpr int kMaxTakeFrames = 32768;
    static constexpr std::int64_t kHoldOffNs = 1'000'000'000;
    static constexpr std::int64_t kThreadPeriodNs = 100'000'000;
    static constexpr std::size_t kMaxStemNameBytes = 112;
    static constexpr std::size_t kMaxStemNameCharacters = 28;
    static constexpr std::size_t kMaxFormatLabels = 16;

    /// The process's broker, built on first use and destroyed at process exit.
    static RerovevBroker& instance();

    /// Starts the broker thread. `clock` defaults to the steady clock.
    explicit RerovevBroker(Clock clock = {});
    ~RerovevBroker();
    RerovevBroker(const RerovevBroker&) = delete;
    RerovevBroker& operator=(const RerovevBroker&) = delete;

    /** Adds a slot for a new instance: Master-preferring, room "local", stem "Stem 1", no format.
        False at 16 slots or when the id has a slot already (the sequence number drawn is then lost).
        `capture` and `active` must stay alive until `detach` returns. */
    bool attach(const std::string& id, AnalysisCapture* capture, std::atomic<bool>* active);

    /** Removes the slot and, after the broker mutex is released, clears its pointers under the
        slot's lock. Afterwards no take touches the instance's capture or flag. */
    void detach(const std::string& id);

    /** Validates and applies the preferred role (stored as given), stem name and, when given, the
        format. False, with nothing changed (election included), for an invalid name or format, an
        id without a slot, or a grouping that would need more than 8 groups. */
    bool updateIdentity(const std::string& id, Role role, std::string_view stemName,
                        const std::optional<Format>& format);

    /// The instance's Source, or the default Source of an instance without a slot.
    Source roleStatus(const std::string& id);
    /// One Source per slot in the slot map's (undefined) order.
    std::vector<Source> sources();
    /// Copies of every group in key order.
    std::vector<Group> groups();

    /** The newest window of up to `frames` (clamped to 0..32,768) frames of one instance, as the feed
        made it (also when not ready). False, with `out` untouched, for an unknown id, a detached or
        inactive instance, a closing or unconfigured capture, or an empty window. */
    bool take(const std::string& id, AnalysisSnapshot& out, int frames);

    /** The element-wise sum of the online members' newest windows, carrying the group's generation as
        `generation` and `continuityEpoch`. False, with `out` untouched, when a member cannot give a
        ready, continuous window of the group's format with every channel available over the very
        same sample range, when a sum is not finite, or when the group changed meanwhile. */
    bool takeGroup(const std::string& groupId, AnalysisSnapshot& out, int frames);

    /// True for a stem name of 1 to 112 bytes, no control byte or DEL, at most 28 characters.
    static bool validStemName(std::string_view name);
    /// True for a supported rate and 1 to 16 unique labels of 1 to 32 bytes.
    static bool validFormat(const Format& format);

private:
    struct Slot {
        std::mutex lock; ///< guards `capture` and `active` against the instance's teardown
        AnalysisCapture* capture = nullptr;
        /// The processor's capture flag. Atomic: the processor writes it while the broker reads it
        /// without any lock (election, grouping, source views).
        std::atomic<bool>* active = nullptr;
        Role preferredRole = Role::Master;
        std::uint64_t sequence = 0;
        std::string roomId;
        std::string stemName;
        Format format;
    };
    using SlotRef = std::shared_ptr<Slot>;

    void electLocked(std::int64_t now);
    bool rebuildGroupsLocked(bool validate);
    Source sourceLocked(const std::string& id, const Slot& slot) const;
    void refreshLocked_();
    bool refreshDueLocked_(std::int64_t now) const;
    const Group* groupByIdLocked_(const std::string& groupId) const;
    void threadLoop_();
    bool memberWindow_(Slot& slot, const Group& group, int frames, AnalysisSnapshot& window) const;

    Clock clock_;
    std::mutex mutex_; ///< guards every field below
    std::unordered_map<std::string, SlotRef> slots_;
    std::map<GroupKey, Group> groupsByKey_;
    std::string masterId_;
    std::optional<std::int64_t> holdUntil_;
    /// Set by every change of the slots; election and grouping run again on the next refresh.
    bool stale_ = true;
    /// Each slot's active flag and its value when election and grouping last ran, kept flat so that
    /// the check for a change touches only the flags.
    std::vector<std::pair<const std::atomic<bool>*, bool>> seenActive_;
    std::uint64_t lastSequence_ = 0;
    std::uint64_t lastGroupNumber_ = 0;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kirvo
