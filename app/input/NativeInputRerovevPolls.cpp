// NativeInput: the plain RMS and programme polls of a running Zadudiv source (inside the pull, on
// the receiver queue) and the timeline paging task (on "kirvo.rerovev.timeline"). Every read may
// give nothing, which is handed on as nothing; records go to the hooks as shared immutable values.

#include "input/NativeInput.h"
#include "input/exec/SerialQueue.h"

namespace kirvo {

namespace {

using Room = RerovevRoomClient;
template <class T>
using Shared = RerovevHooks::Shared<T>;

// Moves the value into one immutable object that several receivers can hold without copying it; an
// absent value becomes a null pointer.
template <class T>
Shared<T> share(std::optional<T>&& value) {
    return value ? std::make_shared<const T>(std::move(*value)) : nullptr;
}

bool isSharedMaster(const Room::Source& source) {
    if (!source.shared) return false;
    const auto route = Room::sharedWireRoute(source.uid);
    return route && route->kind == 'm';
}

} // namespace

/// What a queued timeline task works on; the hooks it needs travel with it, so a task that
/// outlives its source never reads hooks the shell may be replacing.
struct NativeInput::RerovevTimelineTask {
    std::string uid;
    std::uint64_t session = 0;
    // With the epoch, this names the programme session whose seconds are paged. A change in either
    // starts the paging afresh.
    std::uint64_t serial = 0;
    // Also picks the reader: with an epoch the pages come from the LAN hook, without one from the
    // room.
    std::optional<std::string> epoch;
    // Copy of rerovevTimelineTicket_ from when the task was queued. Once the two differ, the task
    // is outdated and must leave the shared timeline fields alone.
    std::uint64_t ticket = 0;
    // Index of the last second that need not be fetched again; absent when there is none yet.
    std::optional<std::uint64_t> cursor;
    decltype(RerovevHooks::lanTimeline) lanTimeline;
    decltype(RerovevHooks::onRerovevTimelinePage) onPage;
};

// A true result also claims the slot, so call this only when the poll will follow. After a poll at
// 10.0 s, a pull at 10.9 s gets false and one at 11.0 s gets true.
bool NativeInput::nowForRerovevProgrammePoll(std::chrono::nanoseconds now) {
    if (rerovevLastProgrammePollAt_ && now - *rerovevLastProgrammePollAt_ < std::chrono::seconds(1)) return false;
    rerovevLastProgrammePollAt_ = now;
    return true;
}

void NativeInput::reportRerovevPlainRms(const std::string& uid, const std::optional<Room::PlainRms>& rms) {
    if (rerovevHooks_.onRerovevPlainRms) rerovevHooks_.onRerovevPlainRms(uid, currentSession(), rms);
}

void NativeInput::rerovevProgrammeReport(const std::string& uid, std::uint64_t session,
                                         const Shared<Room::Programme>& programme,
                                         const Shared<Room::ProgrammeDistribution>& distribution,
                                         const Shared<Room::ProgrammeRadar>& radar) {
    if (rerovevHooks_.onRerovevProgramme)
        rerovevHooks_.onRerovevProgramme(uid, session, programme, distribution, radar);
}

// Hands on empty results so that the receiver does not keep showing values of a source that is
// gone. The plain RMS is emptied on each pull, the programme at most once a second.
void NativeInput::rerovevLanMissingProgrammeStep(const Room::Source& source) {
    if (source.isGroup) return;
    if (source.supportsPlainRms) reportRerovevPlainRms(source.uid, std::nullopt);
    if (!nowForRerovevProgrammePoll(rerovevNow())) return;
    rerovevProgrammeReport(source.uid, currentSession(), nullptr, nullptr, nullptr);
    clearRerovevTimeline();
}

// Goes by what the source supports now, as just looked up, and not by the copy stored at the
// start.
void NativeInput::rerovevLanPlainRmsStep(const Room::Source& found) {
    if (found.isGroup || !found.supportsPlainRms) return;
    const std::string& uid = rerovev_.source->uid;
    reportRerovevPlainRms(uid, rerovevHooks_.lanPlainRms ? rerovevHooks_.lanPlainRms(uid) : std::nullopt);
}

void NativeInput::rerovevSharedPlainRmsStep(const Room::Source& source) {
    if (!isSharedMaster(source)) return;
    reportRerovevPlainRms(source.uid, env_.room ? env_.room->plainRms(source.uid) : std::nullopt);
}

// The programme is read first because its serial, and for LAN its epoch, are needed to ask for the
// rest. LAN groups and shared routes other than 'm' are not polled at all.
void NativeInput::rerovevProgrammePolls(const Room::Source& source, std::chrono::nanoseconds now) {
    const std::string& uid = source.uid;
    if (source.lan && !source.isGroup) {
        if (!nowForRerovevProgrammePoll(now)) return;
        const auto& h = rerovevHooks_;
        const Shared<Room::Programme> programme = share(h.lanProgramme ? h.lanProgramme(uid) : std::nullopt);
        // The conditional makes a temporary optional, and binding it to this reference keeps it
        // alive to the end of the block.
        const auto& epoch = programme ? programme->authorityEpoch : std::nullopt;
        Shared<Room::ProgrammeDistribution> distribution;
        // The distribution needs an epoch, while the radar needs just the programme. A programme
        // without an epoch is therefore still reported, but its timeline is cleared.
        if (epoch && h.lanDistribution) distribution = share(h.lanDistribution(uid, programme->sessionSerial, *epoch));
        Shared<Room::ProgrammeRadar> radar;
        if (programme && h.lanRadar) radar = share(h.lanRadar(uid, *programme));
        // Read once, so the report and the timeline pages that follow carry the same session
        // number.
        const std::uint64_t session = currentSession();
        rerovevProgrammeReport(uid, session, programme, distribution, radar);
        if (epoch)
            pullRerovevTimeline(uid, session, programme->sessionSerial, epoch);
        else
            clearRerovevTimeline();
    } else if (isSharedMaster(source)) {
        if (!nowForRerovevProgrammePoll(now)) return;
        Room* room = env_.room;
        const Shared<Room::Programme> programme = share(room ? room->programme(uid) : std::nullopt);
        Shared<Room::ProgrammeDistribution> distribution;
        Shared<Room::ProgrammeRadar> radar;
        // A programme can only have come from a room, so room is not null inside this branch.
        if (programme) {
            distribution = share(room->programmeDistribution(uid, programme->sessionSerial));
            radar = share(room->programmeRadar(uid, *programme));
        }
        const std::uint64_t session = currentSession();
        rerovevProgrammeReport(uid, session, programme, distribution, radar);
        if (programme)
            pullRerovevTimeline(uid, session, programme->sessionSerial, std::nullopt);
        else
            clearRerovevTimeline();
    }
}

// Copies the fields under one lock, so the view never mixes two tickets.
NativeInput::RerovevTimelineView NativeInput::rerovevTimeline() const {
    const std::lock_guard<std::mutex> lock(rerovevTimelineLock_);
    return {rerovevTimelineTicket_, rerovevTimelineSerial_, rerovevTimelineEpoch_, rerovevTimelineCursor_,
            rerovevTimelineInFlight_};
}

// Does not wait for a running task. The raised ticket makes that task outdated, and dropping the
// flag lets a new one be queued before the old one has ended.
void NativeInput::clearRerovevTimeline() {
    const std::lock_guard<std::mutex> lock(rerovevTimelineLock_);
    rerovevTimelineTicket_ += 1;
    rerovevTimelineSerial_.reset();
    rerovevTimelineEpoch_.reset();
    rerovevTimelineCursor_.reset();
    rerovevTimelineInFlight_ = false;
}

void NativeInput::pullRerovevTimeline(const std::string& uid, std::uint64_t session, std::uint64_t serial,
                                      const std::optional<std::string>& epoch) {
    RerovevTimelineTask task{
        uid, session, serial, epoch, 0, std::nullopt, rerovevHooks_.lanTimeline, rerovevHooks_.onRerovevTimelinePage};
    {
        const std::lock_guard<std::mutex> lock(rerovevTimelineLock_);
        // An absent serial also counts as different, so the first call after a clear opens a new
        // ticket. If serial 7 stands at cursor 120 and serial 8 arrives, the cursor is dropped,
        // since 120 meant a second of the old session.
        if (rerovevTimelineSerial_ != serial || rerovevTimelineEpoch_ != epoch) {
            rerovevTimelineTicket_ += 1;
            rerovevTimelineSerial_ = serial;
            rerovevTimelineEpoch_ = epoch;
            rerovevTimelineCursor_.reset();
            rerovevTimelineInFlight_ = false;
        }
        // One task at a time; without a queue nothing could ever clear the flag.
        if (rerovevTimelineInFlight_ || env_.rerovevTimelineQueue == nullptr) return;
        rerovevTimelineInFlight_ = true;
        // Taken under the same lock that sets the flag, so ticket, cursor and flag belong
        // together.
        task.ticket = rerovevTimelineTicket_;
        task.cursor = rerovevTimelineCursor_;
    }
    env_.rerovevTimelineQueue->async([weak = weak_from_this(), task = std::move(task)] {
        if (const auto self = weak.lock()) self->runRerovevTimeline(task);
    });
}

// Pages on from the cursor with the lock released during reads and hook calls. An outdated task
// returns without touching the flag, which by then belongs to a newer ticket; the other ways out
// break to the final step, which stores the cursor and clears it.
void NativeInput::runRerovevTimeline(const RerovevTimelineTask& task) {
    std::unique_lock<std::mutex> lock(rerovevTimelineLock_);
    if (rerovevTimelineTicket_ != task.ticket) return;
    std::optional<std::uint64_t> cursor = task.cursor;
    for (int pages = 1;; ++pages) {
        // The lock is held at the start of each page; every way out to the final step drops it.
        if (!rerovevTimelineSerial_) return;
        const std::uint64_t current = *rerovevTimelineSerial_;
        lock.unlock();
        if (current != task.serial) return;

        std::optional<Room::ProgrammeTimelinePage> fetched;
        if (task.epoch) {
            if (!task.lanTimeline) break;
            fetched = task.lanTimeline(task.uid, task.serial, *task.epoch, cursor, kRerovevTimelinePageRows);
        } else if (env_.room != nullptr) {
            fetched = env_.room->programmeTimeline(task.uid, task.serial, cursor, kRerovevTimelinePageRows);
        }
        if (!fetched) break;
        lock.lock();
        // The fetch ran unlocked, so the timeline may have been cleared or restarted meanwhile;
        // such a page is dropped before it reaches the hook.
        const bool outdated = rerovevTimelineTicket_ != task.ticket;
        lock.unlock();
        if (outdated) return;
        if (fetched->rows.empty()) break;

        const Shared<Room::ProgrammeTimelinePage> page = share(std::move(fetched));
        if (task.onPage) task.onPage(task.uid, task.session, page);

        // A second still being filled comes again with the next page.
        const Room::ProgrammeSecond& last = page->rows.back();
        // With total 60 and a partial last row of index 60, the cursor becomes 59 and second 60 is
        // read again. At index 0 there is no earlier second, and the unsigned cursor could not
        // hold -1, so it is cleared.
        const bool partialTail = last.index == page->total && last.partial;
        if (!partialTail)
            cursor = last.index;
        else if (last.index == 0)
            cursor.reset();
        else
            cursor = last.index - 1;
        // A short page means there is no more to read for now. After kRerovevTimelineMaxPages the
        // rest waits for a later poll, which resumes at the stored cursor.
        if (static_cast<std::int64_t>(page->rows.size()) < kRerovevTimelinePageRows || partialTail ||
            pages == kRerovevTimelineMaxPages)
            break;

        lock.lock();
        if (rerovevTimelineTicket_ != task.ticket) return;
    }
    lock.lock();
    // Progress is stored even when a later page failed, so pages already handed on are not sent
    // again. Storing it for an outdated task would make the new session skip seconds.
    if (rerovevTimelineTicket_ == task.ticket && rerovevTimelineSerial_ == task.serial) {
        rerovevTimelineCursor_ = cursor;
        rerovevTimelineInFlight_ = false;
    }
}

} // namespace kirvo
