/*
 * Decides which publisher leads the room and sorts the others into stem groups. An attach, update
 * or detach, and a tick that alters something, follow one path: edit `publishers_`, run `elect_`,
 * regroup with `rebuildGroups_`, then let `refreshViews_` copy the outcome into the lists that
 * readers see. The order matters, because grouping leaves out the master that the election has
 * just settled. Attach and update regroup strictly and put the old state back on failure, while
 * detach and tick regroup leniently because a departure is not undone.
 */
#include "room/RerovevRoomAuthority.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "limits/CoreLimits.h"

namespace kirvo {
namespace {

bool identifierByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '.' || c == '_';
}

// The size limit counts bytes, which equal characters here because only ASCII passes
// `identifierByte`. Empty text is refused up front, since `all_of` is true for an empty range.
bool identifierText(const std::string& text, std::size_t maxBytes) {
    if (text.empty() || text.size() > maxBytes) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return identifierByte(static_cast<unsigned char>(c)); });
}

bool continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Well-formed UTF-8 without C0 controls or DEL (C1 controls are accepted); counts the code points.
bool stemNameText(const std::string& text, std::size_t& codePoints) {
    codePoints = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        std::size_t extra = 0;
        // The second byte normally has the full continuation range; the four special leads below
        // narrow it, which is enough to exclude overlong forms, surrogates and values that are too
        // large.
        unsigned char secondMin = 0x80, secondMax = 0xBF;
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) secondMin = 0xA0; // overlong
            if (lead == 0xED) secondMax = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) secondMin = 0x90; // overlong
            if (lead == 0xF4) secondMax = 0x8F; // beyond U+10FFFF
        } else {
            // Reached by stray continuation bytes, by 0xC0 and 0xC1, which could only start
            // overlong forms, and by leads above 0xF4.
            return false;
        }
        // Refuses a sequence cut off by the end of the text before its bytes are read. For E2 82
        // alone, `n` is 2 and `i` is 0, so `extra` 2 exceeds the 1 byte left. The subtraction
        // cannot wrap because `i < n`.
        if (extra > n - i - 1) return false;
        if (extra > 0) {
            if (p[i + 1] < secondMin || p[i + 1] > secondMax) return false;
            for (std::size_t k = 2; k <= extra; ++k)
                if (!continuation(p[i + k])) return false;
        }
        i += 1 + extra;
        ++codePoints;
    }
    return true;
}

// a + b for deadlines, saturated at the int64 range.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // An addition overflows only when both operands have the same sign, so the sign of `b` alone
    // tells which end of the range was passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

} // namespace

bool RerovevRoomAuthority::Format::valid() const {
    if (!limits::isSupportedSampleRate(sampleRate)) return false;
    if (labels.empty() || labels.size() > 16) return false;
    // At most 16 labels: comparing pairs is cheaper than building a set.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The inner loop looks only at earlier labels, so each pair is compared once.
        if (labels[i].empty() || labels[i].size() > limits::kMaxLabelBytes) return false;
        for (std::size_t k = 0; k < i; ++k)
            if (labels[k] == labels[i]) return false;
    }
    return true;
}

RerovevRoomAuthority::RerovevRoomAuthority(Identify identify) : identify_(std::move(identify)) {}

bool RerovevRoomAuthority::valid(const Publisher& publisher) {
    if (!identifierText(publisher.id, 128) || !identifierText(publisher.connection, 128) ||
        !identifierText(publisher.roomId, 64))
        return false;
    // The byte limit matches the code point limit below: 28 code points of at most 4 bytes make
    // 112 bytes.
    if (publisher.stemName.empty() || publisher.stemName.size() > 112) return false;
    if (!publisher.format.valid()) return false;
    // `Format::valid` bounds and compares the labels but accepts any bytes in them; the
    // restriction to identifier characters is added here.
    for (const auto& label : publisher.format.labels)
        if (!identifierText(label, 32)) return false;
    std::size_t codePoints = 0;
    return stemNameText(publisher.stemName, codePoints) && codePoints <= 28;
}

// Callers check `format.valid()` first. That matters because the rate is part of an ordered map
// key, and a NaN there would break the map's ordering.
RerovevRoomAuthority::GroupKey RerovevRoomAuthority::keyOf(const Publisher& publisher) {
    return GroupKey{publisher.roomId, publisher.stemName, publisher.format.sampleRate, publisher.format.labels};
}

bool RerovevRoomAuthority::eligible(const Publisher& publisher) {
    return publisher.active && publisher.preferredRole == Role::Master;
}

const RerovevRoomAuthority::Slot* RerovevRoomAuthority::slot(const std::string& id) const {
    const auto it = publishers_.find(id);
    return it == publishers_.end() ? nullptr : &it->second;
}

bool RerovevRoomAuthority::attach(Publisher publisher, TimePoint now) {
    if (!valid(publisher) || publishers_.size() >= maxPublishers || publishers_.count(publisher.id) != 0) return false;
    // The election below may change the master and the hold-off, so both are kept to undo a
    // refused attach.
    const std::string savedMaster = masterId_;
    const std::optional<TimePoint> savedHold = holdUntil_;
    auto savedGroups = groupsByKey_;

    // The id is copied first because the publisher is moved into the slot, and the rollback still
    // needs the id.
    const std::string id = publisher.id;
    publishers_.emplace(id, Slot{std::move(publisher), ++lastSequence_, now});
    // Must run before the regrouping: a newcomer that becomes master here needs no group, so it
    // can be admitted even when 8 groups exist.
    elect_(now);
    if (rebuildGroups_(true)) {
        refreshViews_();
        return true;
    }

    publishers_.erase(id);
    masterId_ = savedMaster;
    holdUntil_ = savedHold;
    groupsByKey_ = std::move(savedGroups);
    return false;
}

bool RerovevRoomAuthority::update(const std::string& id, const std::string& connection, Publisher publisher,
                                  TimePoint now) {
    const auto it = publishers_.find(id);
    if (it == publishers_.end() || it->second.publisher.connection != connection) return false;
    if (publisher.id != id || publisher.connection != connection || !valid(publisher)) return false;

    // The whole slot is saved, so a refused update also gets its former `touched` back and does
    // not count as a sign of life.
    const Slot savedSlot = it->second;
    const std::string savedMaster = masterId_;
    const std::optional<TimePoint> savedHold = holdUntil_;
    auto savedGroups = groupsByKey_;

    it->second.publisher = std::move(publisher);
    it->second.touched = now;
    // An update can take the master's eligibility away, for example by reporting it inactive. It
    // then loses the role, the hold-off starts and it is grouped like the others.
    elect_(now);
    if (rebuildGroups_(true)) {
        refreshViews_();
        return true;
    }

    it->second = savedSlot;
    masterId_ = savedMaster;
    holdUntil_ = savedHold;
    groupsByKey_ = std::move(savedGroups);
    return false;
}

bool RerovevRoomAuthority::detach(const std::string& id, const std::string& connection, TimePoint now) {
    const auto it = publishers_.find(id);
    if (it == publishers_.end() || it->second.publisher.connection != connection) return false;
    publishers_.erase(it);
    elect_(now);
    rebuildGroups_(false);
    refreshViews_();
    return true;
}

// The views do not contain `touched`, so a heartbeat leaves them and the revision as they are.
bool RerovevRoomAuthority::touch(const std::string& id, const std::string& connection, TimePoint now) {
    const auto it = publishers_.find(id);
    if (it == publishers_.end() || it->second.publisher.connection != connection) return false;
    it->second.touched = now;
    return true;
}

void RerovevRoomAuthority::tick(TimePoint now) {
    const std::size_t before = publishers_.size();
    const std::string masterBefore = masterId_;
    for (auto it = publishers_.begin(); it != publishers_.end();) {
        const TimePoint touched = it->second.touched;
        // A touched time in the future is a negative age and survives; the unsigned difference is
        // exact whenever now >= touched.
        const bool silent = now >= touched && static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(touched) >=
                                                  static_cast<std::uint64_t>(silentAfterNs);
        it = silent ? publishers_.erase(it) : std::next(it);
    }
    // Needed even when nobody aged out, because a running hold-off may have ended by now.
    elect_(now);
    // Groups and views depend only on the publishers and the master: a tick that changed neither
    // (the case of almost every command) has nothing to rebuild.
    if (publishers_.size() == before && masterId_ == masterBefore) return;
    rebuildGroups_(false);
    refreshViews_();
}

void RerovevRoomAuthority::elect_(TimePoint now) {
    // An eligible master keeps its role whatever the other candidates are, even if one of them
    // attached earlier.
    if (!masterId_.empty()) {
        const auto it = publishers_.find(masterId_);
        if (it != publishers_.end() && eligible(it->second.publisher)) return;
        masterId_.clear();
        // Example: a master lost at 10 s sets the hold to 11 s. A tick at 10.5 s leaves the room
        // without a master, and a tick at exactly 11 s elects.
        holdUntil_ = saturatingAdd(now, holdOffNs);
    }
    const Slot* candidate = nullptr;
    // Among the eligible publishers the one with the lowest attach sequence, thus the longest
    // attached, wins.
    for (const auto& [id, slot] : publishers_)
        if (eligible(slot.publisher) && (candidate == nullptr || slot.sequence < candidate->sequence))
            candidate = &slot;
    if (candidate != nullptr && holdUntil_ && now < *holdUntil_) return;
    if (candidate != nullptr) masterId_ = candidate->publisher.id;
    // Also reached without a candidate. The hold-off is then dropped, so the next eligible
    // publisher is elected at once.
    holdUntil_.reset();
}

bool RerovevRoomAuthority::rebuildGroups_(bool strict) {
    std::map<GroupKey, std::vector<std::pair<std::uint64_t, std::string>>> wanted;
    for (const auto& [id, slot] : publishers_) {
        if (id == masterId_ || !slot.publisher.format.valid()) continue;
        wanted[keyOf(slot.publisher)].emplace_back(slot.sequence, id);
    }
    // Checked before `groupsByKey_` is touched, so a strict refusal leaves the stored groups
    // alone. The lenient case cuts off the last groups in key order.
    if (wanted.size() > maxGroups) {
        if (strict) return false;
        wanted.erase(std::next(wanted.begin(), static_cast<std::ptrdiff_t>(maxGroups)), wanted.end());
    }
    // A group whose key has no publishers left is forgotten. If the same key returns later, its
    // generation starts at 1 again.
    for (auto it = groupsByKey_.begin(); it != groupsByKey_.end();)
        it = wanted.count(it->first) == 0 ? groupsByKey_.erase(it) : std::next(it);

    for (auto& [key, pairs] : wanted) {
        // The pairs were collected in id order; sorting by the unique sequence number puts them in
        // attach order.
        std::sort(pairs.begin(), pairs.end());
        std::vector<std::string> members, online;
        for (const auto& [sequence, id] : pairs) {
            members.push_back(id);
            if (publishers_.at(id).publisher.active) online.push_back(id);
        }
        const auto found = groupsByKey_.find(key);
        if (found != groupsByKey_.end()) {
            Group& group = found->second;
            // The id comes from the key alone, so an existing group keeps it, and only a change in
            // either list advances the generation.
            if (group.memberIds != members || group.onlineIds != online) {
                group.memberIds = std::move(members);
                group.onlineIds = std::move(online);
                ++group.generation;
            }
            continue;
        }
        Group group;
        group.roomId = std::get<0>(key);
        group.name = std::get<1>(key);
        group.sampleRate = std::get<2>(key);
        group.labels = std::get<3>(key);
        group.memberIds = std::move(members);
        group.onlineIds = std::move(online);
        group.generation = 1;
        // Called last because the function receives the group and needs its key fields filled in.
        // The test avoids calling an empty `std::function`, which would throw.
        group.id = identify_ ? identify_(group) : std::string();
        groupsByKey_.emplace(key, std::move(group));
    }
    return true;
}

void RerovevRoomAuthority::refreshViews_() {
    // Shared by all instances, so two registries cannot arrive at the same revision. Only
    // uniqueness matters, which relaxed ordering provides. The first value is 1, distinct from the
    // 0 of a registry that has not been refreshed.
    static std::atomic<std::uint64_t> lastRevision{0};
    revision_ = lastRevision.fetch_add(1, std::memory_order_relaxed) + 1;
    std::vector<std::pair<std::uint64_t, Source>> ordered;
    ordered.reserve(publishers_.size());
    for (const auto& [id, slot] : publishers_) {
        Source source;
        static_cast<Publisher&>(source) = slot.publisher;
        const bool master = id == masterId_;
        source.effectiveRole = master ? Role::Master : Role::Stem;
        source.standby = slot.publisher.active && !master && slot.publisher.preferredRole == Role::Master;
        if (!master && slot.publisher.format.valid()) {
            const auto group = groupsByKey_.find(keyOf(slot.publisher));
            // A publisher whose group was cut off by a lenient regrouping finds nothing here and
            // keeps an empty group id.
            if (group != groupsByKey_.end()) source.groupId = group->second.id;
        }
        ordered.emplace_back(slot.sequence, std::move(source));
    }
    // `publishers_` is ordered by id, so the attach order has to be restored by sequence.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    sources_.clear();
    sources_.reserve(ordered.size());
    for (auto& entry : ordered) sources_.push_back(std::move(entry.second));

    groups_.clear();
    groups_.reserve(groupsByKey_.size());
    for (const auto& [key, group] : groupsByKey_) groups_.push_back(group);
}

} // namespace kirvo
