#pragma once

// A scripted room client for tests and the probe. Sources, reset serials and sync modes are set
// directly; take() answers from a script of windows (one per call, in order; an empty script
// answers with `whenDone`, or with onTake when it is set). Every call is recorded. Safe to call
// from the receiver queue while a test thread edits the script under lock().

#include "room/RerovevRoomClient.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>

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

    std::vector<TakeCall> takes;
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
    std::optional<PlainRms> plainRms(const std::string&) override { return std::nullopt; }
    std::optional<Programme> programme(const std::string&) override { return std::nullopt; }
    std::optional<ProgrammeDistribution> programmeDistribution(const std::string&, std::uint64_t) override {
        return std::nullopt;
    }
    std::optional<ProgrammeRadar> programmeRadar(const std::string&, const Programme&) override { return std::nullopt; }
    std::optional<ProgrammeTimelinePage> programmeTimeline(const std::string&, std::uint64_t,
                                                           std::optional<std::uint64_t>, std::int64_t) override {
        return std::nullopt;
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
    std::mutex mutex_;
};

} // namespace kirvo::test
