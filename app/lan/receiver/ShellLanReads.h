#pragma once

// The joined room's reads as the native meter and the "kirvo-connect" scheme see them: the
// receiver's source list, PCM, programme, loudness and plain-RMS reads; the history reads answer
// nothing so far, as for a room without those replies. Any thread.

#include <memory>

#include "lan/receiver/RerovevLanReceiver.h"
#include "shell/FeedLan.h"
#include "shell/NativeMeter.h"

namespace kirvo {

class ReceiverMeterLan final : public MeterLan {
public:
    explicit ReceiverMeterLan(std::shared_ptr<const RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    JsonValue::Array nativeSources() override { return receiver_->nativeSources(); }
    std::optional<Room::Source> source(const std::string& uid) override { return receiver_->source(uid); }
    std::optional<Room::Programme> programme(const std::string& uid) override { return receiver_->programme(uid); }
    std::optional<Room::PlainRms> plainRms(const std::string& uid) override { return receiver_->plainRms(uid); }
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
    std::optional<Room::PCM> takeNativePCM(const Room::Source& source, std::int64_t frames,
                                           const std::optional<Room::PCMCursor>& cursor,
                                           std::int64_t stemDelayMs) override {
        return receiver_->takeNativePCM(source, frames, cursor, stemDelayMs);
    }

private:
    std::shared_ptr<const RerovevLanReceiver> receiver_;
};

class ReceiverFeedLan final : public FeedLan {
public:
    explicit ReceiverFeedLan(std::shared_ptr<const RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    std::optional<RerovevRoomClient::PlainRms> plainRms(const std::string& uid) override {
        return receiver_->plainRms(uid);
    }
    std::optional<Bytes> loudnessWire(const std::string& uid) override { return receiver_->loudnessWire(uid); }
    std::optional<Bytes> radarWire(const std::string&, const std::string&, const std::string&, const std::string&,
                                   std::int64_t) override {
        return std::nullopt;
    }
    std::optional<Bytes> distributionWire(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<Bytes> timelineWire(const std::string&, const std::string&, const std::string&, const std::string&,
                                      std::int64_t, std::int64_t) override {
        return std::nullopt;
    }
    std::optional<Bytes> archiveWire(const std::string&, const std::string&, const std::string&,
                                     const std::vector<std::string>&) override {
        return std::nullopt;
    }
    std::optional<Bytes> takePCM(const std::string& uid, std::int64_t frames, std::int64_t stemDelayMs) override {
        return receiver_->takePCM(uid, frames, stemDelayMs);
    }

private:
    std::shared_ptr<const RerovevLanReceiver> receiver_;
};

} // namespace kirvo
