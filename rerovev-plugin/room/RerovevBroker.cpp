/*
 * Keeps one slot per instance and derives from the slots who is master and how the remaining slots
 * fall into groups that can be summed. Readers refresh this derived state under the broker mutex
 * before they use it, and a background thread does so about every 100 ms, so a flipped active flag
 * or an expired hold-off takes effect without any call. The window takes copy slot references
 * under that mutex, release it, and only then lock a slot and its capture. A group sum goes back
 * to the mutex at the end to check that the group is still the same.
 */
#include "room/RerovevBroker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "limits/CoreLimits.h"
#include "limits/Labels.h"

namespace kirvo {
namespace {
constexpr const char* kLocalRoomId = "local";
constexpr const char* kDefaultStemName = "Stem 1";
constexpr const char* kGroupIdPrefix = "stem-";

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isOn(const std::atomic<bool>* flag) {
    return flag != nullptr && flag->load(std::memory_order_acquire);
}

// The test that lets a slot into the grouping; stem name and label texts play no part in it.
bool groupable(const RerovevBroker::Format& format) {
    return limits::isSupportedSampleRate(format.sampleRate) && !format.labels.empty() &&
           format.labels.size() <= RerovevBroker::kMaxFormatLabels;
}

RerovevBroker::GroupKey keyOf(const std::string& roomId, const std::string& stemName,
                              const RerovevBroker::Format& format) {
    return {roomId, stemName, format.sampleRate, format.labels};
}
} // namespace

bool operator<(const RerovevBroker::GroupKey& a, const RerovevBroker::GroupKey& b) {
    if (a.roomId != b.roomId) return a.roomId < b.roomId;
    if (a.stemName != b.stemName) return a.stemName < b.stemName;
    if (a.sampleRate != b.sampleRate) return a.sampleRate < b.sampleRate;
    return a.labels < b.labels;
}

RerovevBroker& RerovevBroker::instance() {
    static RerovevBroker broker;
    return broker;
}

// The thread starts in the body, after the other members are built, because it uses the mutex, the
// maps and the clock at once.
RerovevBroker::RerovevBroker(Clock clock) : clock_(clock ? std::move(clock) : Clock(steadyNowNs)) {
    thread_ = std::thread([this] { threadLoop_(); });
}

RerovevBroker::~RerovevBroker() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so the thread either sees it before it waits or is already waiting
        // when the notification comes.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RerovevBroker::threadLoop_() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // No predicate is needed: unless the broker is stopping, a notification, a time-out and a
        // spurious wake all lead to the same refresh, which returns early when nothing has
        // changed.
        wake_.wait_for(lock, std::chrono::nanoseconds(kThreadPeriodNs));
        if (stopping_) break;
        refreshLocked_();
    }
}

// Counts the bytes that start a character, so a two-byte letter such as C3 A9 is one character. 28
// characters of four bytes reach exactly the limit of 112 bytes.
bool RerovevBroker::validStemName(std::string_view name) {
    if (name.empty() || name.size() > kMaxStemNameBytes) return false;
    std::size_t characters = 0;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
        // Continuation bytes of UTF-8 do not start a character.
        if (c < 0x80 || c > 0xBF) ++characters;
    }
    return characters <= kMaxStemNameCharacters;
}

bool RerovevBroker::validFormat(const Format& format) {
    return groupable(format) &&
           limits::labelListFault(format.labels, limits::LabelRules{.utf8 = false, .plainText = false}) ==
               limits::LabelFault::None;
}

// Election and grouping give the same result again unless a slot changed, an active flag flipped
// or a hold-off ran out; every caller refreshes, so the kept result answers the rest.
bool RerovevBroker::refreshDueLocked_(std::int64_t now) const {
    if (stale_ || (holdUntil_ && now >= *holdUntil_)) return true;
    return std::any_of(seenActive_.begin(), seenActive_.end(),
                       [](const auto& seen) { return isOn(seen.first) != seen.second; });
}

void RerovevBroker::refreshLocked_() {
    const std::int64_t now = clock_();
    if (!refreshDueLocked_(now)) return;
    // Noted before the run: a flag that flips during it is seen as a change next time.
    seenActive_.clear();
    for (const auto& [id, slot] : slots_) seenActive_.emplace_back(slot->active, isOn(slot->active));
    stale_ = false;
    electLocked(now);
    rebuildGroupsLocked(false);
}

// A sitting master keeps the role while it has a slot, prefers Master and is active, even if an
// older slot becomes a candidate. When it drops out, the hold-off starts: lost at 5.0 s with
// another candidate active, the role is filled at the first refresh at or after 6.0 s. Until then
// masterId_ is empty, and the former master may compete again.
void RerovevBroker::electLocked(std::int64_t now) {
    if (!masterId_.empty()) {
        const auto it = slots_.find(masterId_);
        if (it != slots_.end() && it->second->preferredRole == Role::Master && isOn(it->second->active)) return;
        masterId_.clear();
        holdUntil_ = now + kHoldOffNs;
    }
    const std::string* candidate = nullptr;
    std::uint64_t candidateSequence = 0;
    for (const auto& [id, slot] : slots_) {
        if (slot->preferredRole != Role::Master || !isOn(slot->active)) continue;
        // The lowest attach sequence wins, which makes the result independent of the hash map's
        // order.
        if (candidate == nullptr || slot->sequence < candidateSequence) {
            candidate = &id;
            candidateSequence = slot->sequence;
        }
    }
    if (candidate == nullptr) {
        // Nobody waits, so a later candidate is elected at once.
        holdUntil_.reset();
        return;
    }
    if (holdUntil_ && now < *holdUntil_) return;
    masterId_ = *candidate;
    holdUntil_.reset();
}

// Rebuilds the grouping from the slots while keeping the ids and generations of groups whose key
// persists. With validate set it refuses too many groups before groupsByKey_ is touched, which the
// rollback in updateIdentity relies on.
bool RerovevBroker::rebuildGroupsLocked(bool validate) {
    std::map<GroupKey, std::vector<std::pair<std::uint64_t, std::string>>> collected;
    for (const auto& [id, slot] : slots_) {
        if (id == masterId_ || !groupable(slot->format)) continue;
        collected[keyOf(slot->roomId, slot->stemName, slot->format)].emplace_back(slot->sequence, id);
    }
    if (collected.size() > kMaxGroups) {
        if (validate) return false;
        // Without validation the surplus is cut from the end of the key order. This can happen
        // when a master drops out: its slot then joins the grouping and may need a ninth key.
        collected.erase(std::next(collected.begin(), kMaxGroups), collected.end());
    }
    // A key that vanishes loses its group for good: if it comes back later, it gets a new number
    // and starts again at generation 1.
    std::erase_if(groupsByKey_, [&](const auto& entry) { return !collected.contains(entry.first); });

    for (auto& [key, pairs] : collected) {
        // Slots arrive in hash order. Sorting by sequence makes equal membership compare equal as
        // a list, so the generation does not rise for a mere reordering.
        std::sort(pairs.begin(), pairs.end());
        std::vector<std::string> members;
        std::vector<std::string> online;
        for (const auto& [sequence, id] : pairs) {
            members.push_back(id);
            if (isOn(slots_.at(id)->active)) online.push_back(id);
        }
        const auto stored = groupsByKey_.find(key);
        if (stored != groupsByKey_.end()) {
            Group& group = stored->second;
            if (group.memberIds == members && group.onlineIds == online) continue;
            group.memberIds = std::move(members);
            group.onlineIds = std::move(online);
            ++group.generation;
            continue;
        }
        ++lastGroupNumber_;
        Group group;
        group.id = kGroupIdPrefix + std::to_string(lastGroupNumber_);
        group.roomId = key.roomId;
        group.name = key.stemName;
        group.format = Format{key.sampleRate, key.labels};
        group.memberIds = std::move(members);
        group.onlineIds = std::move(online);
        group.generation = 1;
        groupsByKey_.emplace(key, std::move(group));
    }
    return true;
}

// The group is looked up by key, so groupId stays empty for the master, for a format that cannot
// be grouped and for a group cut by the limit.
RerovevBroker::Source RerovevBroker::sourceLocked(const std::string& id, const Slot& slot) const {
    Source source;
    source.id = id;
    source.active = isOn(slot.active);
    source.preferredRole = slot.preferredRole;
    const bool master = id == masterId_;
    source.effectiveRole = master ? Role::Master : Role::Stem;
    source.standby = !master && slot.preferredRole == Role::Master && source.active;
    source.roomId = slot.roomId;
    source.stemName = slot.stemName;
    source.sampleRate = slot.format.sampleRate;
    source.labels = slot.format.labels;
    if (!master && groupable(slot.format)) {
        const auto group = groupsByKey_.find(keyOf(slot.roomId, slot.stemName, slot.format));
        if (group != groupsByKey_.end()) source.groupId = group->second.id;
    }
    return source;
}

bool RerovevBroker::attach(const std::string& id, AnalysisCapture* capture, std::atomic<bool>* active) {
    auto slot = std::make_shared<Slot>();
    slot->capture = capture;
    slot->active = active;
    slot->roomId = kLocalRoomId;
    slot->stemName = kDefaultStemName;
    {
        const std::lock_guard lock(mutex_);
        if (slots_.size() >= kMaxSlots) return false;
        slot->sequence = ++lastSequence_;
        if (slots_.contains(id)) {
            wake_.notify_all();
            return false;
        }
        slots_.emplace(id, std::move(slot));
        stale_ = true;
        // Refreshing before the mutex is released lets an active newcomer become master at once if
        // there is neither a master nor a hold-off running.
        refreshLocked_();
    }
    wake_.notify_all();
    return true;
}

void RerovevBroker::detach(const std::string& id) {
    // This reference keeps the slot and its lock alive after the map entry is gone. Declared
    // before the lock guard on the slot, it is released after it.
    SlotRef slot;
    {
        const std::lock_guard lock(mutex_);
        const auto it = slots_.find(id);
        if (it == slots_.end()) return;
        slot = std::move(it->second);
        slots_.erase(it);
        if (id == masterId_) {
            masterId_.clear();
            holdUntil_ = clock_() + kHoldOffNs;
        }
        stale_ = true;
        // This refresh also rebuilds seenActive_, which holds raw pointers to the flags. Without
        // it the next check for a change could read a flag that its instance has already
        // destroyed.
        refreshLocked_();
    }
    wake_.notify_all();
    // A take that still holds the slot waits here, then sees null pointers.
    const std::lock_guard slotLock(slot->lock);
    slot->capture = nullptr;
    slot->active = nullptr;
}

bool RerovevBroker::updateIdentity(const std::string& id, Role role, std::string_view stemName,
                                   const std::optional<Format>& format) {
    if (!validStemName(stemName)) return false;
    if (format && !validFormat(*format)) return false;
    {
        const std::lock_guard lock(mutex_);
        const auto it = slots_.find(id);
        if (it == slots_.end()) return false;
        Slot& slot = *it->second;
        const Role savedRole = slot.preferredRole;
        std::string savedStemName = slot.stemName;
        Format savedFormat = slot.format;
        // The election runs on the new values before the grouping is checked, because the master's
        // slot is left out of the groups. A refusal therefore has to restore the election as well
        // as the slot.
        const std::string savedMasterId = masterId_;
        const std::optional<std::int64_t> savedHoldUntil = holdUntil_;

        slot.preferredRole = role;
        slot.stemName = std::string(stemName);
        if (format) slot.format = *format;
        electLocked(clock_());
        if (!rebuildGroupsLocked(true)) {
            slot.preferredRole = savedRole;
            slot.stemName = std::move(savedStemName);
            slot.format = std::move(savedFormat);
            masterId_ = savedMasterId;
            holdUntil_ = savedHoldUntil;
            return false;
        }
        // The flags were not noted in this run, so the next refresh repeats the election and
        // grouping and records them.
        stale_ = true;
    }
    wake_.notify_all();
    return true;
}

RerovevBroker::Source RerovevBroker::roleStatus(const std::string& id) {
    const std::lock_guard lock(mutex_);
    refreshLocked_();
    const auto it = slots_.find(id);
    if (it != slots_.end()) return sourceLocked(id, *it->second);
    Source fallback;
    fallback.id = id;
    fallback.roomId = kLocalRoomId;
    fallback.stemName = kDefaultStemName;
    return fallback;
}

std::vector<RerovevBroker::Source> RerovevBroker::sources() {
    const std::lock_guard lock(mutex_);
    refreshLocked_();
    std::vector<Source> out;
    out.reserve(slots_.size());
    for (const auto& [id, slot] : slots_) out.push_back(sourceLocked(id, *slot));
    return out;
}

std::vector<RerovevBroker::Group> RerovevBroker::groups() {
    const std::lock_guard lock(mutex_);
    refreshLocked_();
    std::vector<Group> out;
    out.reserve(groupsByKey_.size());
    for (const auto& [key, group] : groupsByKey_) out.push_back(group);
    return out;
}

bool RerovevBroker::take(const std::string& id, AnalysisSnapshot& out, int frames) {
    SlotRef slot;
    {
        const std::lock_guard lock(mutex_);
        refreshLocked_();
        const auto it = slots_.find(id);
        if (it == slots_.end()) return false;
        slot = it->second;
    }
    // The mutex is free by now, so a long copy does not hold up the broker, while the slot's lock
    // makes detach wait until the copy ends.
    const std::lock_guard slotLock(slot->lock);
    if (slot->capture == nullptr || !isOn(slot->active)) return false;
    AnalysisSnapshot window;
    {
        AnalysisCapture& capture = *slot->capture;
        const std::lock_guard captureLock(capture.lock);
        if (capture.closing.load() || !capture.ready.load()) return false;
        capture.feed.snapshot(std::clamp(frames, 0, kMaxTakeFrames), window);
    }
    // The flag is tested again because it may have been cleared during the copy. Such a window is
    // dropped and the caller's snapshot stays as it was.
    if (window.actualFrames <= 0 || !isOn(slot->active)) return false;
    out = std::move(window);
    return true;
}

const RerovevBroker::Group* RerovevBroker::groupByIdLocked_(const std::string& groupId) const {
    for (const auto& [key, group] : groupsByKey_)
        if (group.id == groupId) return &group;
    return nullptr;
}

// One member's window for a group sum; the caller holds the slot's lock.
bool RerovevBroker::memberWindow_(Slot& slot, const Group& group, int frames, AnalysisSnapshot& window) const {
    if (slot.capture == nullptr || !isOn(slot.active)) return false;
    {
        AnalysisCapture& capture = *slot.capture;
        const std::lock_guard captureLock(capture.lock);
        if (capture.closing.load() || !capture.ready.load()) return false;
        capture.feed.snapshot(frames, window);
    }
    if (window.actualFrames <= 0 || !window.ready || window.discontinuity) return false;
    const std::size_t channels = group.format.labels.size();
    // The window states its own format, which can differ from the one reported through
    // updateIdentity, so it is compared with the group's before any sample is added.
    if (window.sampleRate != group.format.sampleRate || window.labels != group.format.labels ||
        window.channels != static_cast<std::int32_t>(channels) || window.availability.size() != channels)
        return false;
    return std::all_of(window.availability.begin(), window.availability.end(), [](std::uint8_t a) { return a != 0; });
}

// Works in three steps: copy the group and its slot references, sum the windows under one slot
// lock at a time, then compare the group with the copy.
bool RerovevBroker::takeGroup(const std::string& groupId, AnalysisSnapshot& out, int frames) {
    Group group;
    std::vector<SlotRef> members;
    {
        const std::lock_guard lock(mutex_);
        refreshLocked_();
        const Group* stored = groupByIdLocked_(groupId);
        if (stored == nullptr || stored->onlineIds.empty()) return false;
        group = *stored;
        for (const std::string& id : group.onlineIds) {
            const auto slot = slots_.find(id);
            if (slot == slots_.end()) return false;
            members.push_back(slot->second);
        }
    }
    frames = std::clamp(frames, 0, kMaxTakeFrames);

    AnalysisSnapshot sum;
    AnalysisSnapshot window;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::lock_guard slotLock(members[i]->lock);
        if (!memberWindow_(*members[i], group, frames, window)) return false;
        if (i == 0) {
            sum = window;
            // The first window sets the range and metadata the others must match. Its samples are
            // zeroed because the loop below adds every member, this one included.
            std::fill(sum.samples.begin(), sum.samples.end(), 0.0f);
        } else if (window.sampleStart != sum.sampleStart || window.sampleEnd != sum.sampleEnd ||
                   window.hostMapped != sum.hostMapped ||
                   (window.hostMapped && (window.hostStart != sum.hostStart || window.hostEnd != sum.hostEnd)) ||
                   window.samples.size() != sum.samples.size()) {
            // No alignment or resampling: members are summed only over the very same range.
            return false;
        }
        for (std::size_t s = 0; s < sum.samples.size(); ++s) {
            const float total = sum.samples[s] + window.samples[s];
            // Finite inputs can overflow: 3e38 plus 3e38 exceeds the float range and becomes
            // infinity, which rejects the whole sum.
            if (!std::isfinite(total)) return false;
            sum.samples[s] = total;
        }
    }

    {
        const std::lock_guard lock(mutex_);
        refreshLocked_();
        const Group* stored = groupByIdLocked_(groupId);
        // A member that went offline and came back in the meantime leaves the same lists but a
        // higher generation, if a refresh saw the change.
        if (stored == nullptr || stored->generation != group.generation || stored->onlineIds != group.onlineIds)
            return false;
    }
    sum.generation = static_cast<std::uint32_t>(group.generation);
    sum.continuityEpoch = static_cast<std::uint32_t>(group.generation);
    out = std::move(sum);
    return true;
}

} // namespace kirvo
