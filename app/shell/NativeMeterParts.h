/*
 * Supplies two implementations of the meter's interfaces. One hands each call unchanged to a
 * NativeInput it does not own; the other answers each LAN call with an empty result, so the meter
 * and its hooks can run without a special case for a missing receiver.
 */
#pragma once

// What the native meter runs on in the application: the audio input behind MeterInput, and a
// stand-in for the LAN receiver until it exists (no sources and no answers). The room's calls
// are ClientMeterRoom's (ClientRooms.h).

#include "shell/NativeMeter.h"

namespace kirvo {

// Keeps no state beyond the reference, so each answer is the input's at the moment of the call,
// and errors or empty results pass through as they come.
class NativeInputMeter final : public MeterInput {
public:
    // Only binds the reference: the input must outlive this object, and neither construction nor
    // destruction starts or stops it.
    explicit NativeInputMeter(NativeInput& input) : input_(input) {}
    bool running() const override { return input_.running(); }
    std::uint64_t currentSession() const override { return input_.currentSession(); }
    std::optional<NativeInput::StartError> start(const std::string& uid, std::int64_t measurement,
                                                 std::span<const std::string> labels, std::int64_t stemDelay) override {
        return input_.start(uid, measurement, labels, stemDelay);
    }
    void stop() override { input_.stop(); }
    void command(const MeterCommand& command) override { input_.command(command); }
    std::optional<NativeInput::Snapshot> takeSnapshot() override { return input_.takeSnapshot(); }
    std::optional<NativeInput::HistoryStatistics> readHistoryStatistics() override {
        return input_.readHistoryStatistics();
    }
    std::vector<NativeInput::Device> sources() override { return input_.sources(); }
    NativeInput::Source source() const override { return input_.source(); }
    double sampleRate() const override { return input_.sampleRate(); }
    // The reset hook calls this on its own thread. No lock is taken here, so whatever protection
    // the read needs has to come from the input.
    std::uint64_t currentRerovevResetEpoch() const override { return input_.currentRerovevResetEpoch(); }
    // The session travels with the uid, so the input gets both and can tell which run of a source
    // the delay was meant for.
    void setRerovevStemDelay(const std::string& uid, std::uint64_t session, std::int64_t delayMs) override {
        input_.setRerovevStemDelay(uid, session, delayMs);
    }
    std::optional<std::string> captureLost(std::chrono::duration<double> now) override {
        return input_.captureLost(now);
    }

private:
    // Not owned.
    NativeInput& input_;
};

// Has no members and ignores its arguments, so calls from several threads at once need no
// guarding.
class NoLan : public MeterLan {
public:
    // An empty array, so a caller that appends these to its device rows adds nothing.
    JsonValue::Array nativeSources() override { return {}; }
    // An empty optional is the interface's way to say "no answer"; the reads below give the same
    // for any uid, session or epoch.
    std::optional<Room::Source> source(const std::string&) override { return std::nullopt; }
    std::optional<Room::Programme> programme(const std::string&) override { return std::nullopt; }
    std::optional<Room::PlainRms> plainRms(const std::string&) override { return std::nullopt; }
    std::optional<Room::ProgrammeRadar> programmeRadar(const std::string&, const Room::Programme&) override {
        return std::nullopt;
    }
    std::optional<Room::ProgrammeDistribution> programmeDistribution(const std::string&, std::uint64_t,
                                                                     const std::string&) override {
        return std::nullopt;
    }
    std::optional<Room::ProgrammeTimelinePage> programmeTimeline(const std::string&, std::uint64_t, const std::string&,
                                                                 std::optional<std::uint64_t>, std::int64_t) override {
        return std::nullopt;
    }
    // Gives no audio whatever the frame count or cursor; the cursor is not advanced.
    std::optional<Room::PCM> takeNativePCM(const Room::Source&, std::int64_t, const std::optional<Room::PCMCursor>&,
                                           std::int64_t) override {
        return std::nullopt;
    }
};

} // namespace kirvo
