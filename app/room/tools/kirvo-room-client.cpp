// kirvo-room-client [--dir DIR] COMMAND …: the application's room client from the command line.
//   available          exit 0 when room-warden answers "L" in the private directory
//   rooms              the live loopback rooms: file name, pid, port (one per line)
//   get FILE PATH      the body of a GET of PATH at the loopback room of discovery file FILE
//   manage SECONDS     keeps room-warden running and holds the lease for SECONDS (GLib loop)
//   sources            the Zadudiv sources: uid, name, rate, labels (one per line)
//   source UID         the one source with that uid, as above
//   take UID FRAMES [DELAY]  one decoded window: frames, rate, labels, per-channel peak and timing
//   status UID         "idle", "offline" or "master-missing"
//   wire UID FRAMES [DELAY]  the raw packet of a shared route, to standard output
//   programme UID      the master's programme summary
//   hops UID [CURSOR [LIMIT]]  one "J" page of the master's hops (ordinal and sequence per row)
//   radar UID          the radar of the newest 600 hops
//   distribution UID   the momentary and short-term histograms
//   timeline UID       every one-second row of the master's timeline, paged (index and row JSON)
//   mapping|loss|boundary UID [CURSOR [LIMIT]]  one "K", "Y" or "Z" page (ordinal and source
//                      ordinal per row)
//   raw KIND ARGS…     a feed wire query's reply bytes to standard output; KIND ARGS is one of
//                      loudness UID | radar UID SESSION AFTER RATE | distribution UID SESSION |
//                      timeline UID SESSION AFTER LIMIT RATE | archived UID SESSION [SEGMENT] AFTER LIMIT |
//                      viewport UID SESSION EPOCH FIRST END CLOCK
//   reset UID          resets the route's room
//   route-reset UID SESSION EPOCH  the scoped reset of one route
//   sync UID [MODE]    the room's transport-sync mode, or sets it
//   serial UID         the room's reset serial
//   heal UID VERB FIELDS…  the master's heal reply object
//   rms UID            the plain RMS reading as the page receives it
//   format get UID     the bus-format control: epoch and selection, then one line per member
//   format set UID FORMAT  asks for the format and follows it: the outcome, then one word per member
// Exit 0 on a result, 1 on an absent result, 64 on bad arguments.

#include <glib.h>

#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/webkit/GlibMainExecutor.h"
#include "lan/LanGateway.h"
#include "room/RerovevAuthorityManager.h"
#include "room/RerovevRoomClient.h"
#include "room/RoomClient.h"
#include "shell/BusFormatRequest.h"
#include "shell/ClientRooms.h"

namespace {

using kirvo::RerovevRoomClient;

constexpr int absent = 1;
constexpr int usage = 64;

int printUsage() {
    std::fputs("usage: kirvo-room-client [--dir DIR] available | rooms | get FILE PATH | manage SECONDS | sources |\n"
               "       source UID | take UID FRAMES [DELAY] | status UID | wire UID FRAMES [DELAY] | programme UID |\n"
               "       hops UID [CURSOR [LIMIT]] | radar UID | distribution UID | timeline UID |\n"
               "       mapping|loss|boundary UID [CURSOR [LIMIT]] | raw KIND ARGS... | reset UID |\n"
               "       route-reset UID SESSION EPOCH | sync UID [MODE] | serial UID | heal UID VERB FIELDS... |\n"
               "       rms UID | format get UID | format set UID FORMAT |\n"
               "       lan REQUEST [--allow-reset] [--allow-heal] [--allow-bus-format]\n",
               stderr);
    return usage;
}

bool writeAll(const std::vector<std::uint8_t>& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void printSource(const RerovevRoomClient::Source& source) {
    std::string labels;
    for (const auto& label : source.labels) labels += (labels.empty() ? "" : ",") + label;
    std::printf("%s\t%s\t%.17g\t%s\n", source.uid.c_str(), source.name.c_str(), source.rate, labels.c_str());
}

void printWindow(const RerovevRoomClient::PCM& pcm) {
    std::printf("frames %lld rate %.17g generation %u epoch %u samples %lld..%lld\n",
                static_cast<long long>(pcm.frames), pcm.rate, pcm.generation, pcm.epoch,
                static_cast<long long>(pcm.sampleStart), static_cast<long long>(pcm.sampleEnd));
    for (std::size_t c = 0; c < pcm.labels.size(); ++c) {
        float peak = 0;
        for (std::int64_t k = 0; k < pcm.frames; ++k)
            peak = std::max(peak, std::fabs(pcm.planar[c * static_cast<std::size_t>(pcm.frames) + k]));
        std::printf("%s peak %.6f\n", pcm.labels[c].c_str(), static_cast<double>(peak));
    }
    if (!pcm.transport.empty()) std::printf("transport %zu states\n", pcm.transport.size());
    if (pcm.transportPlaying) std::printf("playing %s\n", *pcm.transportPlaying ? "yes" : "no");
    if (pcm.hostSampleEnd) std::printf("hostSampleEnd %lld\n", static_cast<long long>(*pcm.hostSampleEnd));
    if (pcm.timecode) std::printf("timecode base %lld\n", static_cast<long long>(pcm.timecode->frameRateBase));
    if (pcm.directClock) std::printf("clock seconds %.17g\n", pcm.directClock->seconds);
}

/// take and wire: UID FRAMES [DELAY].
int pull(const std::string& directory, const std::vector<std::string>& args) {
    const auto frames = integer(args[2]);
    const auto delay = args.size() == 4 ? integer(args[3]) : std::optional<std::int64_t>(0);
    if (!frames || !delay) return printUsage();
    kirvo::RoomClient client(directory);
    if (args[0] == "wire") {
        const auto packet = client.takeWire(args[1], *frames, *delay);
        return packet && writeAll(*packet) ? 0 : absent;
    }
    const auto source = client.source(args[1], directory);
    if (!source) return absent;
    const auto pcm = client.take(*source, *frames, *delay);
    if (!pcm) return absent;
    printWindow(*pcm);
    return 0;
}

std::string reading(const std::optional<double>& value) {
    if (!value) return "null";
    char text[48];
    std::snprintf(text, sizeof text, "%.17g", *value);
    return text;
}

/// A K, Y or Z page: its header, then each row's ordinal and source ordinal.
template <class Page, class SourceOrdinal>
int printHistoryPage(const std::optional<Page>& page, SourceOrdinal sourceOrdinal) {
    if (!page) return absent;
    std::printf("revision %llu retained %lld evicted %llu rows %zu\n", static_cast<unsigned long long>(page->revision),
                static_cast<long long>(page->retained), static_cast<unsigned long long>(page->evicted),
                page->rows.size());
    for (const auto& row : page->rows)
        std::printf("%llu\t%llu\n", static_cast<unsigned long long>(row.ordinal),
                    static_cast<unsigned long long>(sourceOrdinal(row)));
    return 0;
}

/// programme, hops, the history pages, radar and distribution of a master uid.
int programmeQuery(const std::string& directory, const std::vector<std::string>& args) {
    const auto programme = RerovevRoomClient::programmeOf(directory, args[1]);
    if (!programme) return absent;
    const auto& p = *programme;
    if (args[0] == "programme") {
        std::printf("source %s session %llu generation %lld seconds %.17g\n", p.sourceId.c_str(),
                    static_cast<unsigned long long>(p.sessionSerial), static_cast<long long>(p.generation), p.seconds);
        std::printf("integrated %s momentary %s shortTerm %s lra %s truePeakDb %s\n", reading(p.integrated).c_str(),
                    reading(p.momentary).c_str(), reading(p.shortTerm).c_str(), reading(p.lra).c_str(),
                    reading(p.truePeakDb).c_str());
        std::printf("retainedHops %llu evictedHops %llu historyRevision %llu\n",
                    static_cast<unsigned long long>(p.retainedHops), static_cast<unsigned long long>(p.evictedHops),
                    static_cast<unsigned long long>(p.historyRevision));
        return 0;
    }
    if (args[0] == "hops" || args[0] == "mapping" || args[0] == "loss" || args[0] == "boundary") {
        std::optional<std::uint64_t> cursor;
        if (args.size() >= 3 && args[2] != "-") {
            const auto value = integer(args[2]);
            if (!value || *value < 0) return printUsage();
            cursor = static_cast<std::uint64_t>(*value);
        }
        const auto limit = args.size() == 4 ? integer(args[3]) : std::optional<std::int64_t>(256);
        if (!limit) return printUsage();
        if (args[0] == "mapping")
            return printHistoryPage(
                RerovevRoomClient::programmeMappings(directory, args[1], p.sessionSerial, cursor, *limit),
                [](const auto& row) { return row.sourceLastOrdinal; });
        if (args[0] == "loss")
            return printHistoryPage(
                RerovevRoomClient::programmeLosses(directory, args[1], p.sessionSerial, cursor, *limit),
                [](const auto& row) { return row.sourceOrdinal; });
        if (args[0] == "boundary")
            return printHistoryPage(
                RerovevRoomClient::programmeBoundaries(directory, args[1], p.sessionSerial, cursor, *limit),
                [](const auto& row) { return row.sourceOrdinal; });
        const auto page = RerovevRoomClient::programmeHops(directory, args[1], p.sessionSerial, cursor, *limit, false);
        if (!page) return absent;
        std::printf("revision %llu retainedHops %lld rows %zu\n", static_cast<unsigned long long>(page->revision),
                    static_cast<long long>(page->retainedHops), page->rows.size());
        for (const auto& hop : page->rows)
            std::printf("%llu\t%llu\n", static_cast<unsigned long long>(hop.ordinal),
                        static_cast<unsigned long long>(hop.sequence));
        return 0;
    }
    if (args[0] == "timeline") {
        std::optional<std::uint64_t> cursor;
        for (;;) {
            const auto page = RerovevRoomClient::programmeTimelineOf(directory, args[1], p.sessionSerial, cursor,
                                                                     RerovevRoomClient::maxTimelinePageRows);
            if (!page) return absent;
            for (const auto& row : page->rows) {
                std::printf("%llu\t%s\n", static_cast<unsigned long long>(row.index), row.json.c_str());
                cursor = row.index;
            }
            if (page->rows.empty() || page->rows.back().partial) return 0;
        }
    }
    if (args[0] == "radar") {
        const auto radar = RerovevRoomClient::programmeRadarOf(directory, args[1], p);
        if (!radar) return absent;
        std::printf("total %llu slots %zu\n", static_cast<unsigned long long>(radar->total), radar->momentary.size());
        for (std::size_t k = 0; k < radar->momentary.size(); ++k)
            std::printf("%s\t%s\n", reading(radar->momentary[k]).c_str(), reading(radar->shortTerm[k]).c_str());
        return 0;
    }
    const auto d = RerovevRoomClient::programmeDistributionOf(directory, args[1], p.sessionSerial);
    if (!d) return absent;
    std::printf("integrated %s lraLow %s lraHigh %s\n", reading(d->integrated).c_str(), reading(d->lraLow).c_str(),
                reading(d->lraHigh).c_str());
    for (std::size_t k = 0; k < d->momentary.size(); ++k)
        std::printf("%.1f\t%llu\t%llu\n", -70.0 + 0.5 * static_cast<double>(k),
                    static_cast<unsigned long long>(d->momentary[k]), static_cast<unsigned long long>(d->shortTerm[k]));
    return 0;
}

/// raw: the wire query named by args[1] with the rest as its URL texts.
int raw(const std::string& directory, const std::vector<std::string>& args) {
    using Client = RerovevRoomClient;
    const std::string& kind = args[1];
    const std::size_t n = args.size() - 2;
    const auto a = [&](std::size_t k) -> std::string_view { return args[k + 2]; };
    std::optional<std::vector<std::uint8_t>> bytes;
    if (kind == "loudness" && n == 1)
        bytes = Client::loudnessWire(directory, a(0));
    else if (kind == "radar" && n == 4)
        bytes = Client::loudnessRadarWire(directory, a(0), a(1), a(2), a(3));
    else if (kind == "distribution" && n == 2)
        bytes = Client::loudnessDistributionWire(directory, a(0), a(1));
    else if (kind == "timeline" && n == 5)
        bytes = Client::loudnessTimelineWire(directory, a(0), a(1), a(2), a(3), a(4));
    else if (kind == "archived" && n == 4)
        bytes = Client::loudnessArchivedShortWire(directory, a(0), a(1), std::nullopt, a(2), a(3));
    else if (kind == "archived" && n == 5)
        bytes = Client::loudnessArchivedShortWire(directory, a(0), a(1), a(2), a(3), a(4));
    else if (kind == "viewport" && n == 6)
        bytes = Client::loudnessArchivedShortViewportWire(directory, a(0), a(1), a(2), a(3), a(4), a(5));
    else
        return printUsage();
    return bytes && writeAll(*bytes) ? 0 : absent;
}

int printed(const std::optional<std::string>& text) {
    if (text) std::printf("%s\n", text->c_str());
    return text ? 0 : absent;
}

int confirmed(bool ok) {
    return printed(ok ? std::optional<std::string>("OK") : std::nullopt);
}

/// reset, route-reset, sync, serial, heal and rms.
int control(const std::string& directory, const std::vector<std::string>& args) {
    using Client = RerovevRoomClient;
    const std::string& command = args[0];
    const std::size_t n = args.size();
    if (command == "reset" && n == 2) return confirmed(Client::resetRoom(directory, args[1]));
    if (command == "route-reset" && n == 4)
        return confirmed(Client::resetRerovevRoute(directory, args[1], args[2], args[3]));
    if (command == "sync" && n == 2) return printed(Client::transportSyncOf(directory, args[1]));
    if (command == "sync" && n == 3) return confirmed(Client::setTransportSync(directory, args[1], args[2]));
    if (command == "serial" && n == 2) {
        const auto serial = Client::roomResetSerialOf(directory, args[1]);
        return printed(serial ? std::optional<std::string>(std::to_string(*serial)) : std::nullopt);
    }
    if (command == "heal" && n >= 3) return printed(Client::rerovevHeal(directory, {args.begin() + 1, args.end()}));
    if (command == "rms" && n == 2) {
        const auto rms = Client::plainRmsOf(directory, args[1]);
        return printed(rms ? rms->wireData() : std::nullopt);
    }
    return printUsage();
}

/// format get UID | format set UID FORMAT.
int format(const std::string& directory, const std::vector<std::string>& args) {
    if (args[1] == "get" && args.size() == 3) {
        const auto control = RerovevRoomClient::busFormatControlOf(directory, args[2]);
        if (!control) return absent;
        std::printf("epoch %s selection %s members %zu\n", control->authorityEpoch.c_str(), control->selection.c_str(),
                    control->members.size());
        for (const auto& m : control->members)
            std::printf("%s\tchannels %lld\tformat %lld\tgeneration %lld\trequest %s %s\n", m.sourceId.c_str(),
                        static_cast<long long>(m.channels), static_cast<long long>(m.format),
                        static_cast<long long>(m.generation), m.requestId.c_str(), m.requestStatus.c_str());
        return 0;
    }
    if (args[1] != "set" || args.size() != 4) return printUsage();
    const kirvo::RoomClient client(directory);
    kirvo::ClientRouteRoom room(client);
    const auto control = room.busFormatControl(args[2]);
    if (!control) return absent;
    const kirvo::BusFormatTiming timing{
        [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }};
    const auto result =
        kirvo::busFormatResult(room, {args[2], "set", control->authorityEpoch, control->selection, args[3]}, timing);
    const std::string* outcome = result.findString("outcome");
    std::printf("%s\n", outcome ? outcome->c_str() : "unconfirmed");
    if (const auto* members = result.find("members"); members && members->array())
        for (const auto& word : *members->array())
            if (word.string()) std::printf("%s\n", word.string()->c_str());
    return outcome && *outcome == "applied" ? 0 : absent;
}

int manage(const std::string& directory, std::string_view secondsText) {
    unsigned seconds = 0;
    const auto [end, error] = std::from_chars(secondsText.data(), secondsText.data() + secondsText.size(), seconds);
    if (error != std::errc() || end != secondsText.data() + secondsText.size() || seconds == 0) return printUsage();
    kirvo::GlibMainExecutor main;
    kirvo::room::platform::PosixServiceSpawner spawner;
    kirvo::RerovevAuthorityManager manager(
        main, spawner, directory, [&spawner] { return kirvo::RerovevAuthorityManager::serviceExecutable(spawner); });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    manager.startIfNeeded();
    main.after(std::chrono::seconds(seconds), [loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    manager.stop();
    return 0;
}

} // namespace

/// The gateway's reply to one LAN request (tab-separated fields) for the room "local".
int lanRequest(const std::string& directory, const std::vector<std::string>& args) {
    kirvo::LanPermissions permissions;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--allow-reset")
            permissions.allowReset = true;
        else if (args[i] == "--allow-heal")
            permissions.allowHeal = true;
        else if (args[i] == "--allow-bus-format")
            permissions.allowBusFormat = true;
        else
            return printUsage();
    }
    const std::string& request = args[1];
    const auto reply =
        kirvo::lanGatewayReply(std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()),
                               "local", directory, permissions);
    return writeAll(reply) ? 0 : absent;
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string directory = RerovevRoomClient::directory();
    if (args.size() >= 2 && args[0] == "--dir") {
        directory = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return printUsage();
    const std::string& command = args[0];

    if (command == "available" && args.size() == 1) {
        return RerovevRoomClient::sharedAuthorityAvailable(directory) ? 0 : absent;
    }
    if (command == "rooms" && args.size() == 1) {
        const auto rooms = RerovevRoomClient::rooms(directory);
        for (const auto& room : rooms)
            std::printf("%s\t%lld\t%lld\n", room.fileName.c_str(), static_cast<long long>(room.pid),
                        static_cast<long long>(room.port));
        return rooms.empty() ? absent : 0;
    }
    if (command == "get" && args.size() == 3) {
        for (const auto& room : RerovevRoomClient::rooms(directory)) {
            if (room.fileName != args[1]) continue;
            const auto body = RerovevRoomClient::get(room, args[2]);
            return body && writeAll(*body) ? 0 : absent;
        }
        return absent;
    }
    if (command == "manage" && args.size() == 2) return manage(directory, args[1]);
    if (command == "sources" && args.size() == 1) {
        const auto sources = RerovevRoomClient::sources(directory);
        for (const auto& source : sources) printSource(source);
        return sources.empty() ? absent : 0;
    }
    if (command == "source" && args.size() == 2) {
        const auto source = kirvo::RoomClient(directory).source(args[1], directory);
        if (source) printSource(*source);
        return source ? 0 : absent;
    }
    if (command == "status" && args.size() == 2) {
        kirvo::RoomClient client(directory);
        RerovevRoomClient::Source source;
        if (const auto found = client.source(args[1], directory)) {
            source = *found;
        } else {
            source.uid = args[1];
            if (const auto route = RerovevRoomClient::sharedWireRoute(args[1])) source.id = route->id;
        }
        std::printf("%s\n", client.unavailablePCMStatus(source).c_str());
        return 0;
    }
    if ((command == "programme" || command == "radar" || command == "distribution" || command == "timeline") &&
        args.size() == 2)
        return programmeQuery(directory, args);
    if ((command == "hops" || command == "mapping" || command == "loss" || command == "boundary") && args.size() >= 2 &&
        args.size() <= 4)
        return programmeQuery(directory, args);
    if (command == "raw" && args.size() >= 3) return raw(directory, args);
    if (command == "format" && args.size() >= 3) return format(directory, args);
    if (command == "reset" || command == "route-reset" || command == "sync" || command == "serial" ||
        command == "heal" || command == "rms")
        return control(directory, args);
    if ((command == "take" || command == "wire") && (args.size() == 3 || args.size() == 4))
        return pull(directory, args);
    if (command == "lan" && args.size() >= 2) return lanRequest(directory, args);
    return printUsage();
}
