#pragma once

// A scripted room client for tests and the probe. Sources, reset serials and sync modes are set
// directly, and so are plain RMS readings, programmes, distributions, radars and timelines
// (reads of programmes and timeline pages may take a set real time); take() answers from a script of windows (one per
// call, in order; an empty script answers with `whenDone`, or with onTake when it is set). Every call is recorded. Safe
// to call from the receiver queue while a test thread edits the script under lock().

#include "room/RerovevRoomClient.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kirvo::test {

class FakeRoomClient final : public RerovevRoomClient {
public:
    struct TakeCall {
        std::string uid;
        std::int64_t frames = 0;
        std::int64_t stemDelayMs = 0;
    };

    std::optional<Source> master; ///< localMaster's answer
    std::map<std::string, Source> sources;
    std::map<std::string, std::uint64_t> resetSerials;
    std::map<std::string, std::string> syncModes;
    std::string unavailableStatus = "offline";
    std::deque<std::optional<PCM>> script;
    std::optional<PCM> whenDone;
    /// When set, answers every take (the script is then unused).
    std::function<std::optional<PCM>(const Source&, std::int64_t frames, std::int64_t stemDelayMs)> onTake;

    struct TimelineCall {
        std::string uid;
        std::uint64_t sessionSerial = 0;
        std::optional<std::uint64_t> afterIndex;
        std::int64_t limit = 0;
    };
    /// A programme timeline of `count` one-second rows from index `first`; the last one is still
    /// being filled when lastPartial. total is the page's total (by default the last index).
    struct Timeline {
        std::uint64_t sessionSerial = 0;
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        bool lastPartial = false;
        std::optional<std::uint64_t> total;

        ProgrammeTimelinePage page(std::optional<std::uint64_t> afterIndex, std::int64_t limit) const {
            ProgrammeTimelinePage page;
            page.sessionSerial = sessionSerial;
            page.total = total.value_or(count == 0 ? 0 : first + count - 1);
            page.retained = count;
            page.hasPartial = lastPartial && count > 0;
            const std::uint64_t end = first + count;
            std::uint64_t index = afterIndex && *afterIndex >= first ? *afterIndex + 1 : first;
            for (; index < end && static_cast<std::int64_t>(page.rows.size()) < limit; ++index)
                page.rows.push_back({index, lastPartial && index + 1 == end, "{}"});
            return page;
        }
    };

    std::map<std::string, PlainRms> plainRmsReadings;
    std::map<std::string, Programme> programmes;
    std::map<std::string, ProgrammeDistribution> distributions;
    std::map<std::string, ProgrammeRadar> radars;
    std::map<std::string, Timeline> timelines;
    /// Real time each programme read or timeline page takes.
    std::chrono::milliseconds programmeDelay{0};
    std::chrono::milliseconds timelineDelay{0};
    std::function<void(const TimelineCall&)> onTimelineFetch;

    std::vector<TakeCall> takes;
    std::vector<TimelineCall> timelineCalls;
    int plainRmsReads = 0;
    int programmeReads = 0;
    int distributionReads = 0;
    int radarReads = 0;
    int resetSerialReads = 0;
    int syncReads = 0;
    int unavailableReads = 0;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    std::optional<Source> localMaster() override {
        const auto held = lock();
        return master;
    }
    std::optional<Source> source(const std::string& uid, const std::string&) override {
        const auto held = lock();
        const auto it = sources.find(uid);
        return it == sources.end() ? std::nullopt : std::optional<Source>(it->second);
    }
    std::optional<std::uint64_t> roomResetSerial(const std::string& uid) override {
        const auto held = lock();
        ++resetSerialReads;
        const auto it = resetSerials.find(uid);
        return it == resetSerials.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
    }
    std::optional<std::string> transportSync(const std::string& uid) override {
        const auto held = lock();
        ++syncReads;
        const auto it = syncModes.find(uid);
        return it == syncModes.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<PlainRms> plainRms(const std::string& uid) override {
        const auto held = lock();
        ++plainRmsReads;
        return find(plainRmsReadings, uid);
    }
    std::optional<Programme> programme(const std::string& uid) override {
        wait(programmeDelay);
        const auto held = lock();
        ++programmeReads;
        return find(programmes, uid);
    }
    /// Only for the session serial the room's distribution belongs to.
    std::optional<ProgrammeDistribution> programmeDistribution(const std::string& uid,
                                                               std::uint64_t expectedSessionSerial) override {
        const auto held = lock();
        ++distributionReads;
        auto found = find(distributions, uid);
        return found && found->sessionSerial == expectedSessionSerial ? found : std::nullopt;
    }
    std::optional<ProgrammeRadar> programmeRadar(const std::string& uid, const Programme&) override {
        const auto held = lock();
        ++radarReads;
        return find(radars, uid);
    }
    /// Rows of the uid's timeline after afterIndex, at most limit; nothing without a timeline or
    /// for another session serial. onTimelineFetch runs first, without the lock held.
    std::optional<ProgrammeTimelinePage> programmeTimeline(const std::string& uid, std::uint64_t expectedSessionSerial,
                                                           std::optional<std::uint64_t> afterIndex,
                                                           std::int64_t limit) override {
        const TimelineCall call{uid, expectedSessionSerial, afterIndex, limit};
        if (onTimelineFetch) onTimelineFetch(call);
        wait(timelineDelay);
        const auto held = lock();
        timelineCalls.push_back(call);
        const auto it = timelines.find(uid);
        if (it == timelines.end() || it->second.sessionSerial != expectedSessionSerial) return std::nullopt;
        return it->second.page(afterIndex, limit);
    }
    std::optional<PCM> take(const Source& source, std::int64_t frames, std::int64_t stemDelayMs) override {
        const auto held = lock();
        takes.push_back({source.uid, frames, stemDelayMs});
        if (onTake) return onTake(source, frames, stemDelayMs);
        if (script.empty()) return whenDone;
        std::optional<PCM> next = std::move(script.front());
        script.pop_front();
        return next;
    }
    std::string unavailablePCMStatus(const Source&) override {
        const auto held = lock();
        ++unavailableReads;
        return unavailableStatus;
    }

private:
    template <class T>
    static std::optional<T> find(const std::map<std::string, T>& map, const std::string& uid) {
        const auto it = map.find(uid);
        return it == map.end() ? std::nullopt : std::optional<T>(it->second);
    }
    static void wait(std::chrono::milliseconds delay) {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
    }

    std::mutex mutex_;
};

} // namespace kirvo::test
