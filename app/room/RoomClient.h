/*
 * Binds the directory-taking static calls of RerovevRoomClient to one private directory, so that
 * code holding a client passes only a uid or a source. Most members are one-line forwards that
 * resolve roomDirectory() at the moment of the call and hand the remaining arguments on unchanged.
 * The sole state is the optional override given to the constructor.
 */
#pragma once

// The application's room client: the interface the audio input and the shell use, over the
// static calls of RerovevRoomClient against one private directory.

#include <string>

#include "room/RerovevRoomClient.h"

namespace kirvo {

class RoomClient final : public RerovevRoomClient {
public:
    /// The room of the user's private directory.
    RoomClient() = default;
    /// The room of another directory (tests and tools).
    explicit RoomClient(std::string directory) : directoryOverride_(std::move(directory)) {}

    /// The private directory this client asks: the override, else directory() afresh.
    std::string roomDirectory() const { return directoryOverride_.empty() ? directory() : directoryOverride_; }

    // The qualified call is needed: this member hides the base's static of the same name, which
    // takes the directory. takeWire below is written out for the same reason.
    std::vector<Source> sources() const { return RerovevRoomClient::sources(roomDirectory()); }
    std::optional<Source> localMaster() override;
    using RerovevRoomClient::source;
    // Declaring this overload alone would hide the base's functions of the same name; the
    // using-declaration above keeps them callable on a RoomClient.
    std::optional<Source> source(const std::string& uid, const std::string& directory) override;
    std::optional<PCM> take(const Source& source, std::int64_t frames, std::int64_t stemDelayMs) override;
    std::optional<std::vector<std::uint8_t>> takeWire(std::string_view uid, std::int64_t frames,
                                                      std::int64_t stemDelayMs) const {
        return RerovevRoomClient::takeWire(roomDirectory(), uid, frames, stemDelayMs);
    }
    std::string unavailablePCMStatus(const Source& source) override;
    std::optional<Programme> programme(const std::string& uid) override { return programmeOf(roomDirectory(), uid); }
    std::optional<ProgrammeDistribution> programmeDistribution(const std::string& uid,
                                                               std::uint64_t expectedSessionSerial) override {
        return programmeDistributionOf(roomDirectory(), uid, expectedSessionSerial);
    }
    std::optional<ProgrammeRadar> programmeRadar(const std::string& uid, const Programme& programme) override {
        return programmeRadarOf(roomDirectory(), uid, programme);
    }
    std::optional<ProgrammeTimelinePage> programmeTimeline(const std::string& uid, std::uint64_t expectedSessionSerial,
                                                           std::optional<std::uint64_t> afterIndex,
                                                           std::int64_t limit) override {
        return programmeTimelineOf(roomDirectory(), uid, expectedSessionSerial, afterIndex, limit);
    }

    std::optional<std::uint64_t> roomResetSerial(const std::string& uid) override {
        return roomResetSerialOf(roomDirectory(), uid);
    }
    std::optional<std::string> transportSync(const std::string& uid) override {
        return transportSyncOf(roomDirectory(), uid);
    }
    std::optional<PlainRms> plainRms(const std::string& uid) override { return plainRmsOf(roomDirectory(), uid); }

private:
    // Empty means no override, so RoomClient("") acts like the default constructor. In that case
    // directory() runs again for each call, and a change in its result takes effect with the next
    // one.
    std::string directoryOverride_;
};

} // namespace kirvo
