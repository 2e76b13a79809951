/*
 * Maps a routed feed query to the call that produces its bytes. run() picks the side by the
 * query's lan flag: local() asks the room client with the room's directory, shared() asks the LAN
 * receiver. Each side has kinds it does not serve; these give nothing, which the scheme handler
 * turns into a 503.
 */
#include "shell/RoomFeedQueries.h"

namespace kirvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Nothing comes back both when there is no reading and when the reading has no wire form;
// otherwise the text is copied byte for byte.
std::optional<Bytes> plainRmsBytes(const std::optional<RerovevRoomClient::PlainRms>& rms) {
    if (!rms) return std::nullopt;
    const auto text = rms->wireData();
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
}

} // namespace

std::optional<Bytes> RoomFeedQueries::run(const FeedQuery& query) {
    return query.lan ? shared(query) : local(query);
}

std::optional<Bytes> RoomFeedQueries::local(const FeedQuery& q) {
    using Client = RerovevRoomClient;
    using Kind = FeedQuery::Kind;
    // Read anew for each query, so a query uses the directory the room reports at that time.
    const std::string directory = room_.roomDirectory();
    switch (q.kind) {
    case Kind::plainRms:
        return plainRmsBytes(Client::plainRmsOf(directory, q.uid));
    case Kind::loudness:
        return Client::loudnessWire(directory, q.uid);
    case Kind::radar:
        return Client::loudnessRadarWire(directory, q.uid, q.session, q.after, q.rate);
    case Kind::distribution:
        return Client::loudnessDistributionWire(directory, q.uid, q.session);
    case Kind::timeline:
        return Client::loudnessTimelineWire(directory, q.uid, q.session, q.after, q.limit, q.rate);
    case Kind::archive: {
        // Stays empty when the query names no segment, so the client can tell that from a given
        // one. The view points into q, which outlives this call.
        std::optional<std::string_view> segment;
        if (q.segment) segment = *q.segment;
        return Client::loudnessArchivedShortWire(directory, q.uid, q.session, segment, q.after, q.limit);
    }
    case Kind::viewport:
        return Client::loudnessArchivedShortViewportWire(directory, q.uid, q.session, q.epoch, q.first, q.end, q.clock);
    case Kind::pcm:
        return Client::takeWire(directory, q.uid, q.frames, q.delayMs);
    // This kind is answered by shared() alone, just as archive and viewport are answered by
    // local() alone.
    case Kind::lanArchive:
        return std::nullopt;
    }
    // Reached only by a value outside the listed kinds. With no default case, a compiler can warn
    // when a new kind is left out of the switch.
    return std::nullopt;
}

std::optional<Bytes> RoomFeedQueries::shared(const FeedQuery& q) {
    using Kind = FeedQuery::Kind;
    switch (q.kind) {
    case Kind::plainRms:
        return plainRmsBytes(lan_.plainRms(q.uid));
    case Kind::loudness:
        return lan_.loudnessWire(q.uid);
    case Kind::radar:
        // The session reads on this side also pass the epoch, which local() passes for the
        // viewport only. Rate and limit come from rateValue and limitValue here, not from rate and
        // limit.
        return lan_.radarWire(q.uid, q.session, q.epoch, q.after, q.rateValue);
    case Kind::distribution:
        return lan_.distributionWire(q.uid, q.session, q.epoch);
    case Kind::timeline:
        return lan_.timelineWire(q.uid, q.session, q.epoch, q.after, q.limitValue, q.rateValue);
    case Kind::lanArchive:
        return lan_.archiveWire(q.uid, q.session, q.epoch, q.fields);
    case Kind::pcm:
        return lan_.takePCM(q.uid, q.frames, q.delayMs);
    case Kind::archive:
    case Kind::viewport:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kirvo
