// The room's registry of publishers: every registered Zadudiv instance, the single master of the
// whole service and the stem groups formed by the other publishers.
//
// Not thread-safe: the service calls every member with its one mutex held. Times are steady-clock
// nanoseconds passed in by the caller (`now`), so the registry can be driven in tests without a clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kirvo {

class RerovevRoomAuthority {
public:
    /// Steady-clock time point in nanoseconds.
    using TimePoint = std::int64_t;

    /// A publisher's preferred role and a source's effective role.
    enum class Role : std::int32_t { Master = 0, Stem = 1 };

    /// Most publishers the registry holds at once.
    static constexpr std::size_t maxPublishers = 16;
    /// Most stem groups the registry holds at once.
    static constexpr std::size_t maxGroups = 8;
    /// A publisher whose last attach, update or heartbeat is this old or older is aged out by `tick`
    /// (exactly 3 s survives).
    static constexpr std::int64_t silentAfterNs = 3'000'000'001;
    /// Length of the election hold-off after a master lost its role while another candidate exists.
    static constexpr std::int64_t holdOffNs = 1'000'000'000;

    /// Channel format of a publisher.
    struct Format {
        double sampleRate = 0.0;         ///< Hz
        std::vector<std::string> labels; ///< one label per channel

        /// Rate finite and within 8,000..192,000 Hz; 1 to 16 labels of 1 to 32 bytes, no two equal.
        bool valid() const;
        bool operator==(const Format&) const = default;
    };

    /// One publisher's description as it registered.
    struct Publisher {
        std::string id;         ///< source id
        std::string connection; ///< the connection that attached it; only that one may change it
        Role preferredRole = Role::Master;
        std::string stemName = "Stem 1"; ///< UTF-8
        std::string roomId = "local";
        Format format;
        bool active = false; ///< the publisher's own report that it is active
        bool operator==(const Publisher&) const = default;
    };

    /// The stored entry of one publisher.
    struct Slot {
        Publisher publisher;
        std::uint64_t sequence = 0; ///< attach sequence, 1 for the first attach, strictly increasing
        TimePoint touched = 0;      ///< last attach, update or heartbeat
    };

    /// One entry of `sources()`: the publisher's description and what the room made of it.
    struct Source : Publisher {
        Role effectiveRole = Role::Stem; ///< Master only for the elected master
        bool standby = false;            ///< active, prefers Master, but is not the master
        std::string groupId;             ///< its stem group, empty when none (never for the master)
    };

    /// One stem group: the non-master publishers sharing room, stem name, rate and labels.
    struct Group {
        std::string id; ///< "stem-key-" + 64 lower-case hex digits, derived from the key only
        std::string roomId;
        std::string name; ///< the shared stem name
        double sampleRate = 0.0;
        std::vector<std::string> labels;
        std::vector<std::string> memberIds; ///< every member, in attach order
        std::vector<std::string> onlineIds; ///< the active members, in attach order
        std::uint64_t generation = 0;       ///< 1 at creation, +1 whenever either list changes
    };

    /// Derives a group's id from its key fields; the service passes `groupIdentifier`.
    using Identify = std::function<std::string(const Group&)>;

    explicit RerovevRoomAuthority(Identify identify);

    /// Validation of a publisher's description: lengths (id and connection 1..128 bytes, room id
    /// 1..64, stem name 1..112 bytes and at most 28 code points), a valid format, ids, room id and
    /// labels of [A-Za-z0-9:._-] only, and a stem name of well-formed UTF-8 without C0 controls or DEL.
    static bool valid(const Publisher& publisher);

    /// Adds a new publisher. False, with the registry unchanged, when the description is invalid,
    /// 16 publishers are registered, the id is registered already, or the regrouping would need more
    /// than 8 groups (the attach sequence drawn for it is then not handed out again).
    bool attach(Publisher publisher, TimePoint now);

    /// Replaces the description of publisher `id`, keeping its attach sequence; `touched` becomes
    /// `now`. False, with everything restored, when there is no such publisher, `connection` did not
    /// attach it, the new description names another id or connection or is invalid, or the regrouping
    /// would need more than 8 groups.
    bool update(const std::string& id, const std::string& connection, Publisher publisher, TimePoint now);

    /// Removes publisher `id` if `connection` attached it, then elects and regroups leniently.
    bool detach(const std::string& id, const std::string& connection, TimePoint now);

    /// Heartbeat: sets `touched` of publisher `id` to `now` if `connection` attached it. Neither
    /// elects nor regroups.
    bool touch(const std::string& id, const std::string& connection, TimePoint now);

    /// Ages out publishers silent for more than 3 s, then elects and regroups leniently (groups past
    /// the first 8 keys are dropped, their publishers stay ungrouped).
    void tick(TimePoint now);

    /// Every publisher with its effective role, standby flag and group id, oldest attach first.
    /// Kept up to date by every change, so reading it costs nothing; the reference stays valid until
    /// the next attach, update, detach or tick. Copy it to keep it longer.
    const std::vector<Source>& sources() const { return sources_; }
    /// All groups in group-key order (room, stem name, rate, labels); valid like `sources()`.
    const std::vector<Group>& groups() const { return groups_; }

    /// Advances whenever `sources()` or `groups()` change, to a value no registry of this process
    /// had before: equal revisions mean equal views.
    std::uint64_t revision() const { return revision_; }

    /// The elected master's source id; empty when the room has no master.
    const std::string& masterId() const { return masterId_; }
    /// End of the election hold-off, when one runs.
    std::optional<TimePoint> holdUntil() const { return holdUntil_; }
    /// The stored entry of publisher `id`, or null.
    const Slot* slot(const std::string& id) const;
    std::size_t size() const { return publishers_.size(); }

private:
    using GroupKey = std::tuple<std::string, std::string, double, std::vector<std::string>>;

    static GroupKey keyOf(const Publisher& publisher);
    static bool eligible(const Publisher& publisher);

    void elect_(TimePoint now);
    bool rebuildGroups_(bool strict);
    /// Rebuilds `sources_` and `groups_` after a change of publishers, master or groups.
    void refreshViews_();

    Identify identify_;
    std::map<std::string, Slot> publishers_;
    std::map<GroupKey, Group> groupsByKey_;
    std::string masterId_;
    std::optional<TimePoint> holdUntil_;
    std::uint64_t lastSequence_ = 0;
    std::vector<Source> sources_;
    std::vector<Group> groups_;
    std::uint64_t revision_ = 0;
};

/// The service's group-identifier function: "stem-key-" followed by the lower-case hex SHA-256 of
/// the room id and stem name (each a 16-bit big-endian length and bytes), the rate as a big-endian
/// IEEE-754 double, the label count as one byte and each label (16-bit big-endian length and bytes).
/// Members, online members and generation are not hashed. Empty text if hashing fails.
std::string groupIdentifier(const RerovevRoomAuthority::Group& group);

} // namespace kirvo
