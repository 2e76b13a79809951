#pragma once

// What the "kirvo-connect" scheme reads of the LAN receiver for the uids of a joined shared room
// ("kirvo:connect:lan|…"), and the reads of a receiver that has joined no room: nothing, so every
// LAN read gets 503 (the receiver's adapter answers the reads it serves and leaves the rest to
// it). Any thread; each call may block on the LAN.

#include "room/RerovevRoomClient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

class FeedLan {
public:
    using Bytes = std::vector<std::uint8_t>;
    virtual ~FeedLan() = default;
    virtual std::optional<RerovevRoomClient::PlainRms> plainRms(const std::string& uid) = 0;
    virtual std::optional<Bytes> loudnessWire(const std::string& uid) = 0;
    /// Group uids only.
    virtual std::optional<Bytes> radarWire(const std::string& uid, const std::string& session, const std::string& epoch,
                                           const std::string& after, std::int64_t rate) = 0;
    virtual std::optional<Bytes> distributionWire(const std::string& uid, const std::string& session,
                                                  const std::string& epoch) = 0;
    virtual std::optional<Bytes> timelineWire(const std::string& uid, const std::string& session,
                                              const std::string& epoch, const std::string& after, std::int64_t limit,
                                              std::int64_t rate) = 0;
    /// Master uids only; fields "INDEX", after, limit | "PAGE", segment, after, limit | "VIEW",
    /// first, end, clock.
    virtual std::optional<Bytes> archiveWire(const std::string& uid, const std::string& session,
                                             const std::string& epoch, const std::vector<std::string>& fields) = 0;
    /// One analysis packet of frames 1 … 16,384 with the stem delay in milliseconds.
    virtual std::optional<Bytes> takePCM(const std::string& uid, std::int64_t frames, std::int64_t stemDelayMs) = 0;
};

/// A receiver that has joined no room.
class NoFeedLan : public FeedLan {
public:
    std::optional<RerovevRoomClient::PlainRms> plainRms(const std::string&) override { return std::nullopt; }
    std::optional<Bytes> loudnessWire(const std::string&) override { return std::nullopt; }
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
    std::optional<Bytes> takePCM(const std::string&, std::int64_t, std::int64_t) override { return std::nullopt; }
};

} // namespace kirvo
