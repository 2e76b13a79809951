// The room client's decoders on arbitrary bytes. The first byte picks the decoder: with its top bit
// clear a PCM decoder and the source the bytes claim to come from, with it set one of the JSON page
// decoders (its low three bits) or, with bit 6 set too, a control reply decoder (or, with bit 5
// as well, the feed URL router); the rest is the packet, reply or URL.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "room/FeedRouter.h"
#include "room/RerovevRoomClient.h"

namespace {

using Client = kirvo::RerovevRoomClient;

Client::Source sourceFor(std::uint8_t selector) {
    static const char* const uids[] = {"kirvo:connect:shared|s|a", "kirvo:connect:lan|m|a",
                                       "kirvo:connect:room-1-a.txt|m|a", "kirvo:connect:shared|g|a"};
    Client::Source source;
    const int kind = (selector >> 1) & 3;
    source.uid = uids[kind];
    source.id = "a";
    source.shared = kind == 0 || kind == 3;
    source.lan = kind == 1;
    source.isGroup = kind == 3;
    source.labels = (selector & 8) ? std::vector<std::string>{"L"} : std::vector<std::string>{"L", "R"};
    source.rate = 48000;
    return source;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (selector & 0x80) {
        const std::string_view json(reinterpret_cast<const char*>(rest.data()), rest.size());
        if (selector & 0x40) {
            if (selector & 0x20) {
                (void)kirvo::routeFeedRequest(json);
            } else if (selector & 1) {
                const auto uid = (selector & 2) ? "kirvo:connect:shared|g|a" : "kirvo:connect:shared|s|a";
                if (const auto control = Client::decodeBusFormatReply(json, uid)) {
                    for (const auto& member : control->members) (void)member.confirms(selector & 7);
                }
            } else if (const auto rms = Client::decodePlainRms(json, "a")) {
                (void)rms->wireData();
            }
            return 0;
        }
        switch (selector & 7) {
        case 0:
            (void)Client::decodeProgramme(json, "a", 1);
            break;
        case 1:
            if (const auto page = Client::decodeProgrammeHops(json, "a", 1, std::nullopt, 600)) {
                Client::Programme programme;
                programme.sessionSerial = 1;
                programme.generation = page->generation;
                (void)Client::projectProgrammeRadar(*page, programme);
            }
            break;
        case 2:
            (void)Client::decodeProgrammeDistribution(json, "a", 1);
            break;
        case 3:
            (void)Client::decodeProgrammeTimeline(json, "a", 1, 4, 1024, std::nullopt);
            break;
        case 4:
            (void)Client::decodeProgrammeTimeline(json, "a", 1, std::nullopt, 1024, "7");
            break;
        case 5:
            (void)Client::decodeProgrammeMappings(json, "a", 1, std::nullopt, 256);
            break;
        case 6:
            (void)Client::decodeProgrammeLosses(json, "a", 1, 4, 256);
            break;
        case 7:
            (void)Client::decodeProgrammeBoundaries(json, "a", 1, std::nullopt, 256);
            break;
        }
        return 0;
    }
    const auto source = sourceFor(selector);
    const std::int64_t wanted = (selector & 16) ? 4 : 1024;
    switch (selector & 1) {
    case 0:
        (void)Client::decodePCM(rest, source, wanted, (selector & 32) != 0);
        break;
    case 1:
        (void)Client::decodeTimedLanPCM(rest, source, wanted);
        break;
    }
    return 0;
}
