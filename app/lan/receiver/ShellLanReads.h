/*
 * Passes reads on to one shared receiver through two adapters that differ in the form of their
 * arguments and results. The meter adapter deals mostly in typed room values, with numeric
 * sessions and an explicit PCM cursor. The feed adapter takes sessions and positions as text and,
 * apart from plain RMS, returns encoded bytes. Neither caches, locks or checks anything, so
 * blocking, thread safety and empty results come straight from the receiver.
 */
#pragma once

// The joined room's reads as the native meter and the "kirvo-connect" scheme see them: the
// receiver's source list, PCM, programme, loudness, plain-RMS and history reads. Any thread; each
// read may block on the LAN for the receiver's reply wait.

#include <memory>

#include "lan/receiver/RerovevLanReceiver.h"
#include "shell/FeedLan.h"
#include "shell/NativeMeterParts.h"

namespace kirvo {

// Reads not overridden here keep the behaviour of NoLan.
class ReceiverMeterLan final : public NoLan {
public:
    // The receiver must not be null, since the reads dereference it without a check.
    explicit ReceiverMeterLan(std::shared_ptr<const RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    JsonValue::Array nativeSources() override { return receiver_->nativeSources(); }
    std::optional<Room::Source> source(const std::string& uid) override { return receiver_->source(uid); }
    std::optional<Room::Programme> programme(const std::string& uid) override { return receiver_->programme(uid); }
    std::optional<Room::PlainRms> plainRms(const std::string& uid) override { return receiver_->plainRms(uid); }
    // Takes the whole programme, where the distribution and timeline reads take a session number
    // and an epoch.
    std::optional<Room::ProgrammeRadar> programmeRadar(const std::string& uid,
                                                       const Room::Programme& programme) override {
        return receiver_->programmeRadar(uid, programme);
    }
    std::optional<Room::ProgrammeDistribution> programmeDistribution(const std::string& uid, std::uint64_t session,
                                                                     const std::string& epoch) override {
        return receiver_->programmeDistribution(uid, session, epoch);
    }
    // An empty afterIndex is passed on as empty, not turned into 0, so the receiver can tell "no
    // position" from index 0. The limit is not clamped here.
    std::optional<Room::ProgrammeTimelinePage> programmeTimeline(const std::string& uid, std::uint64_t session,
                                                                 const std::string& epoch,
                                                                 std::optional<std::uint64_t> afterIndex,
                                                                 std::int64_t limit) override {
        return receiver_->programmeTimeline(uid, session, epoch, afterIndex, limit);
    }
    // The cursor is a const reference, so this call does not advance it for the caller.
    std::optional<Room::PCM> takeNativePCM(const Room::Source& source, std::int64_t frames,
                                           const std::optional<Room::PCMCursor>& cursor,
                                           std::int64_t stemDelayMs) override {
        return receiver_->takeNativePCM(source, frames, cursor, stemDelayMs);
    }

private:
    // Shared ownership keeps the receiver alive as long as the adapter. Pointing to const limits
    // the adapter to the receiver's const methods.
    std::shared_ptr<const RerovevLanReceiver> receiver_;
};

class ReceiverFeedLan final : public NoFeedLan {
public:
    explicit ReceiverFeedLan(std::shared_ptr<const RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    // Makes the same receiver call as the meter's plainRms, so the receiver's result must convert
    // to both declared return types.
    std::optional<RerovevRoomClient::PlainRms> plainRms(const std::string& uid) override {
        return receiver_->plainRms(uid);
    }
    std::optional<Bytes> loudnessWire(const std::string& uid) override { return receiver_->loudnessWire(uid); }
    // The session and the after position stay text here; a malformed number is not caught before
    // the receiver sees it.
    std::optional<Bytes> radarWire(const std::string& uid, const std::string& session, const std::string& epoch,
                                   const std::string& after, std::int64_t rate) override {
        return receiver_->radarWire(uid, session, epoch, after, rate);
    }
    std::optional<Bytes> distributionWire(const std::string& uid, const std::string& session,
                                          const std::string& epoch) override {
        return receiver_->distributionWire(uid, session, epoch);
    }
    std::optional<Bytes> timelineWire(const std::string& uid, const std::string& session, const std::string& epoch,
                                      const std::string& after, std::int64_t limit, std::int64_t rate) override {
        return receiver_->timelineWire(uid, session, epoch, after, limit, rate);
    }
    std::optional<Bytes> archiveWire(const std::string& uid, const std::string& session, const std::string& epoch,
                                     const std::vector<std::string>& fields) override {
        return receiver_->archiveWire(uid, session, epoch, fields);
    }
    // Takes no cursor, unlike takeNativePCM, and names the source by uid alone.
    std::optional<Bytes> takePCM(const std::string& uid, std::int64_t frames, std::int64_t stemDelayMs) override {
        return receiver_->takePCM(uid, frames, stemDelayMs);
    }

private:
    std::shared_ptr<const RerovevLanReceiver> receiver_;
};

} // namespace kirvo
