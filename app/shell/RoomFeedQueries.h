#pragma once

// The queries behind the "kirvo-connect" scheme: the local room's through the room client, a
// joined LAN room's through the receiver. Blocking; any thread.

#include "room/RoomClient.h"
#include "shell/FeedLan.h"
#include "shell/RerovevFeedSchemeHandler.h"

namespace kirvo {

class RoomFeedQueries final : public FeedQueries {
public:
    RoomFeedQueries(const RoomClient& room, FeedLan& lan) : room_(room), lan_(lan) {}
    std::optional<std::vector<std::uint8_t>> run(const FeedQuery& query) override;

private:
    std::optional<std::vector<std::uint8_t>> local(const FeedQuery& query);
    std::optional<std::vector<std::uint8_t>> shared(const FeedQuery& query);

    const RoomClient& room_;
    FeedLan& lan_;
};

} // namespace kirvo
