#pragma once

// The joined room's reads as the native meter and the "kirvo-connect" scheme see them: the
// receiver's source list, PCM, programme, loudness and plain-RMS reads; the history reads answer
// nothing so far, as for a room without those replies. Any thread.

#include <memory>

#include "lan/receiver/RerovevLanReceiver.h"
#include "shell/FeedLan.h"
#include "shell/NativeMeterParts.h"

namespace kirvo {

class ReceiverMeterLan final : public NoLan {
public:
    explicit ReceiverMeterLan(std::shared_ptr<const RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    JsonValue::Array nativeSources() override { return receiver_->nativeSources(); }
    std::optional<Room::Source> source(const std::string& uid) override { return receiver_->source(uid); }
    std::optional<Room::Programme> programme(const std::string& uid) override { return receiver_->programme(uid); }
    std::optional<Room::PlainRms> plainRms(const std::string& uid) override { return receiver_->plainRms(uid); }
    std::optional<Room::PCM> takeNativePCM(const Room::Source& source, std::int64_t frames,
                                           const std::optional<Room::PCMCursor>& cursor,
                                           std::int64_t stemDelayMs) override {
        return receiver_->takeNativePCM(source, frames, cursor, stemDelayMs);
    }

private:
    std::shared_ptr<const RerovevLanReceiver> receiver_;
};

class ReceiverFeedLan final : public NoFeedLan {
public:
    explicit ReceiverFeedLan(std::shared_ptr<const RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    std::optional<RerovevRoomClient::PlainRms> plainRms(const std::string& uid) override {
        return receiver_->plainRms(uid);
    }
    std::optional<Bytes> loudnessWire(const std::string& uid) override { return receiver_->loudnessWire(uid); }
    std::optional<Bytes> takePCM(const std::string& uid, std::int64_t frames, std::int64_t stemDelayMs) override {
        return receiver_->takePCM(uid, frames, stemDelayMs);
    }

private:
    std::shared_ptr<const RerovevLanReceiver> receiver_;
};

} // namespace kirvo
