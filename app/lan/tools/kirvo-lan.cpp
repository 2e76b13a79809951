// kirvo-lan: the LAN protocol from the command line.
//
//   kirvo-lan echo --listen ADDR:PORT --key HEX
//       shares nothing but an echo: a listener on ADDR:PORT (port 0: the system picks; the bound
//       address is printed as "LISTENING ADDR:PORT") that admits receivers with "READY" and answers
//       every request with its own bytes, until SIGINT or SIGTERM.
//   kirvo-lan ping --connect ADDR:PORT --key HEX [--send TEXT] [--count N] [--interval MS]
//       joins as a receiver, sends TEXT (default "PING") N times (default 1), MS apart (default 0),
//       prints each reply on a line and then the peer's final state ("closed" after the last reply).
//   kirvo-lan host --address ADDR [--dir DIR] [--allow-reset] [--allow-heal] [--allow-bus-format]
//                  [--no-advertise] [--show-key]
//       shares the room of DIR (default: the room client's private directory) on any IPv4 address
//       it can bind, with the pairing key of the user's key store, printing every status as a JSON
//       line (the key only with --show-key), until SIGINT or SIGTERM or a failed start (exit 1)
//   kirvo-lan interfaces
//       prints the interfaces a share may use, as a JSON array
//   kirvo-lan browse [--seconds N]
//       browses for shared rooms for N seconds (default 5) and prints every discovery payload as
//       a JSON line.
//   kirvo-lan resolve (--service NAME | --host NAME.local --port PORT)
//       resolves an advertised room (of the room type, in "local.") or a ".local" host name through
//       Avahi within the receiver's 3 s and prints "ADDR:PORT" (exit 1: nothing found).
//   kirvo-lan join --host H --port P --key HEX [--remember] [--allow-loopback] [--take UID FRAMES]
//                  [--loudness UID] [--distribution UID] [--reset UID] [--format-get UID]
//                  [--format-set UID FORMAT] [--heal VERB FIELDS...]
//       joins the room at H:P as the application does and prints every receiver state as a JSON
//       line until SIGINT or SIGTERM (exit 1: the join was refused); while the room streams, each
//       state is followed by a native PCM pull of UID ({"take": frames, labels, rate, peak} or
//       {"take": null}), a loudness read ({"loudness": the page's JSON or null}) and a distribution
//       read in the room's session and epoch ({"distribution": the page's JSON or null}); the room
//       commands run once, on the first streaming state, under the room's own session and epoch:
//       the bus-format reply objects, {"heal": reply or null}, then {"reset": outcome}.
//   kirvo-lan inventory < REPLY
//       prints the routes of an inventory reply (exit 1: refused)
//   kirvo-lan pcm-request ROUTE FRAMES [--timed] [--delay MS] < REPLY
//       prints the PCM request built from an inventory reply
//
// Exit status 2 for a bad command line; 1 when the listener or a share cannot start, a ping does
// not end "closed" after all its replies, or a join, an inventory or a request is refused.

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/Resources.h"
#include "lan/RerovevLanTransport.h"
#include "lan/host/ShareInterfaces.h"
#include "lan/share/platform/GlibMainQueue.h"
#include "lan/share/platform/SystemLanShare.h"
#include "unix/WorkerPool.h"
#include "lan/RerovevLanInventory.h"
#include "lan/RerovevLanListener.h"
#include "lan/RerovevLanPeer.h"
#include "lan/platform/LanEventLoop.h"
#include "lan/platform/TlsLan.h"
#include "lan/receiver/RerovevLanReceiver.h"
#include "lan/receiver/platform/AvahiDiscovery.h"
#include "lan/receiver/platform/TlsSessionPeers.h"
#include "platform/webkit/GlibMainExecutor.h"
#include "lan/transport/PairingKeyText.h"
#include "lan/transport/platform/TcpSockets.h"

namespace {

using namespace kirvo;
namespace net = lan::platform;

constexpr int usage = 2;
constexpr int refused = 1;

int printUsage() {
    std::fputs("usage: kirvo-lan echo --listen ADDR:PORT --key HEX\n"
               "       kirvo-lan ping --connect ADDR:PORT --key HEX [--send TEXT] [--count N] [--interval MS]\n"
               "       kirvo-lan host --address ADDR [--dir DIR] [--allow-reset] [--allow-heal] [--allow-bus-format]\n"
               "                      [--no-advertise] [--show-key]\n"
               "       kirvo-lan interfaces\n"
               "       kirvo-lan browse [--seconds N]\n"
               "       kirvo-lan resolve (--service NAME | --host NAME.local --port PORT)\n"
               "       kirvo-lan join --host H --port P --key HEX [--remember] [--allow-loopback]\n"
               "                      [--take UID FRAMES] [--loudness UID] [--distribution UID]\n"
               "                      [--reset UID] [--format-get UID] [--format-set UID FORMAT]\n"
               "                      [--heal VERB FIELDS...]\n"
               "       kirvo-lan inventory < REPLY\n"
               "       kirvo-lan pcm-request ROUTE FRAMES [--timed] [--delay MS] < REPLY\n",
               stderr);
    return usage;
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// "--name value" pairs after the command word; nothing when one is unknown or lacks its value.
std::optional<std::vector<std::pair<std::string, std::string>>> options(const std::vector<std::string>& args,
                                                                        std::initializer_list<std::string_view> known) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size() || std::find(known.begin(), known.end(), args[i]) == known.end()) return std::nullopt;
        out.emplace_back(args[i], args[i + 1]);
    }
    return out;
}

/// Waits in the calling thread for SIGINT or SIGTERM (blocked in every thread started after).
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    void wait() const {
        int signal = 0;
        sigwait(&set_, &signal);
    }

private:
    sigset_t set_{};
};

int echo(const std::vector<std::string>& args) {
    const auto given = options(args, {"--listen", "--key"});
    if (!given) return printUsage();
    std::optional<net::Ipv4Endpoint> at;
    std::optional<lan::PairingKey> key;
    for (const auto& [name, value] : *given) {
        if (name == "--listen") at = net::parseEndpoint(value);
        if (name == "--key") key = lan::decodePairingKey(value);
    }
    if (!at || !key) return printUsage();

    const StopSignals signals;
    // What the loop's tasks reach is declared before the loop, so that it outlives the thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> started;
    LanEventLoop loop("kirvo.meter.rerovev.lan");
    {
        // Declared after the loop: its tasks post to the loop, so it is joined first.
        WorkerPool requests(4);
        auto listener =
            RerovevLanListener::make(loop, requests, makeTlsAcceptor(loop, {at->address, at->port}, *key), std::nullopt,
                                     nullptr, [](const LanBytes& request) { return request; });
        if (!loop.valid() || !listener) {
            std::fputs("kirvo-lan: cannot listen there\n", stderr);
            return refused;
        }
        listener->start([&](LanAcceptor::State state, std::optional<std::uint16_t> port) {
            if (state == LanAcceptor::State::ready && port) {
                std::printf("LISTENING %s:%u\n", net::addressText(at->address).c_str(), unsigned{*port});
                std::fflush(stdout);
            }
            if (state != LanAcceptor::State::ready && state != LanAcceptor::State::failed) return;
            const std::lock_guard lock(mutex);
            started = state == LanAcceptor::State::ready;
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return started.has_value(); });
            if (!*started) return refused;
        }
        signals.wait();
        listener->stop();
        loop.sync([] {});
    }
    return 0;
}

const char* stateName(RerovevLanPeer::State state) {
    switch (state) {
    case RerovevLanPeer::State::connecting:
        return "connecting";
    case RerovevLanPeer::State::ready:
        return "ready";
    case RerovevLanPeer::State::roomFull:
        return "roomFull";
    case RerovevLanPeer::State::offline:
        return "offline";
    case RerovevLanPeer::State::closed:
        return "closed";
    }
    return "?";
}

int ping(const std::vector<std::string>& args) {
    const auto given = options(args, {"--connect", "--key", "--send", "--count", "--interval"});
    if (!given) return printUsage();
    std::optional<net::Ipv4Endpoint> to;
    std::optional<lan::PairingKey> key;
    std::string text = "PING";
    std::optional<std::int64_t> count = 1, interval = 0;
    for (const auto& [name, value] : *given) {
        if (name == "--connect") to = net::parseEndpoint(value);
        if (name == "--key") key = lan::decodePairingKey(value);
        if (name == "--send") text = value;
        if (name == "--count") count = number(value);
        if (name == "--interval") interval = number(value);
    }
    if (!to || !key || !count || *count < 1 || !interval || *interval < 0) return printUsage();

    // What the loop's tasks reach is declared before the loop, so that it outlives the thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<RerovevLanPeer::State> final;
    std::int64_t replies = 0;
    const LanBytes request(text.begin(), text.end());
    std::function<void(std::int64_t)> send;
    LanEventLoop loop("kirvo.meter.rerovev.lan.peer");
    auto peer = RerovevLanPeer::make(loop, makeTlsConnection(loop, LanIpv4Endpoint{to->address, to->port}, *key));
    if (!loop.valid() || !peer) return refused;

    // Everything below runs on the loop: each reply is printed, and the next request follows it
    // after the interval; the last one closes the peer.
    send = [&](std::int64_t left) {
        peer->request(request, [&, left](std::optional<LanBytes> reply) {
            if (!reply) return; // the peer has ended; its final state follows
            std::printf("%.*s\n", static_cast<int>(reply->size()), reinterpret_cast<const char*>(reply->data()));
            std::fflush(stdout);
            ++replies;
            if (left == 1) {
                peer->close();
                return;
            }
            loop.asyncAt(loop.clock().now() + std::chrono::milliseconds(*interval), [&, left] { send(left - 1); });
        });
    };
    peer->start([&](RerovevLanPeer::State state) {
        if (state == RerovevLanPeer::State::ready) send(*count);
        if (!RerovevLanPeer::final(state)) return;
        std::printf("%s\n", stateName(state));
        std::fflush(stdout);
        const std::lock_guard lock(mutex);
        final = state;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return final.has_value(); });
    return *final == RerovevLanPeer::State::closed && replies == *count ? 0 : refused;
}

/// A GLib source callback that ends the main loop it is given.
gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int host(const std::vector<std::string>& args) {
    std::optional<std::string> address;
    std::string dir = RerovevRoomClient::directory();
    bool allowReset = false, allowHeal = false, allowBusFormat = false, advertise = true, showKey = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool valued = arg == "--address" || arg == "--dir";
        if (valued && i + 1 >= args.size()) return printUsage();
        if (arg == "--address") {
            address = args[++i];
        } else if (arg == "--dir") {
            dir = args[++i];
        } else if (arg == "--allow-reset") {
            allowReset = true;
        } else if (arg == "--allow-heal") {
            allowHeal = true;
        } else if (arg == "--allow-bus-format") {
            allowBusFormat = true;
        } else if (arg == "--no-advertise") {
            advertise = false;
        } else if (arg == "--show-key") {
            showKey = true;
        } else {
            return printUsage();
        }
    }
    if (!address) return printUsage();

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint interrupt = g_unix_signal_add(SIGINT, quit, loop);
    const guint terminate = g_unix_signal_add(SIGTERM, quit, loop);
    bool failed = false;
    {
        GlibMainQueue main("main");
        ThreadSerialQueue lookup("kirvo.meter.rerovev.lan.share");
        LanEventLoop lan("kirvo.meter.rerovev.lan");
        // Declared after the loop: its tasks post to the loop, so it is joined first.
        WorkerPool requests(4);
        const auto share = makeSystemLanShare(
            {main, lookup, lan, requests},
            RerovevLanIdentityStore(applicationKeyStoreDirectory(g_get_user_data_dir()), applicationId), advertise);
        share->start(*address, dir, advertise, allowReset, allowHeal, allowBusFormat, [&](const JsonValue& status) {
            JsonValue shown = status;
            if (!showKey)
                if (auto* members = shown.object())
                    std::erase_if(*members, [](const JsonMember& m) { return m.key == "key"; });
            std::printf("%s\n", shown.toJson().c_str());
            std::fflush(stdout);
            if (const auto* state = status.findString("state"); state && *state == "error") {
                failed = true;
                g_main_loop_quit(loop);
            }
        });
        failed = failed || !lan.valid();
        // A refused address fails before the loop runs.
        if (!failed) g_main_loop_run(loop);
        share->stop();
        // The listener goes on its loop; the advertisement's withdrawal runs on the main context.
        lan.sync([] {});
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    for (const guint id : {interrupt, terminate})
        if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
    g_main_loop_unref(loop);
    return failed ? refused : 0;
}

int interfaces() {
    JsonValue::Array list;
    for (const auto& entry : lan::shareInterfaces(lan::systemInterfaceAddresses(), RerovevLanTransport::localIPv4))
        list.push_back(JsonValue(JsonValue::Object{{"name", entry.name}, {"address", entry.address}}));
    std::printf("%s\n", JsonValue(std::move(list)).toJson().c_str());
    return 0;
}

int browse(const std::vector<std::string>& args) {
    const auto given = options(args, {"--seconds"});
    if (!given) return printUsage();
    std::int64_t seconds = 5;
    for (const auto& [name, value] : *given) {
        const auto n = number(value);
        if (!n || *n < 0 || *n > 86'400) return printUsage();
        seconds = *n;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add_seconds(static_cast<guint>(seconds), quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    {
        const auto receiver = RerovevLanReceiver::make(
            {RerovevLanIdentityStore(applicationKeyStoreDirectory(g_get_user_data_dir()), applicationId),
             lan::platform::avahiBrowsers(nullptr)});
        receiver->browse([](const JsonValue& payload) {
            std::printf("%s\n", payload.toJson().c_str());
            std::fflush(stdout);
        });
        g_main_loop_run(loop);
        receiver->stopBrowsing(true);
    }
    // Avahi's objects dropped from inside their own events are freed from idle tasks.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    g_main_loop_unref(loop);
    return 0;
}

int resolve(const std::vector<std::string>& args) {
    const auto given = options(args, {"--service", "--host", "--port"});
    if (!given) return printUsage();
    std::optional<std::string> service, host;
    std::optional<std::int64_t> port;
    for (const auto& [name, value] : *given) {
        if (name == "--service") service = value;
        if (name == "--host") host = value;
        if (name == "--port") port = number(value);
    }
    std::optional<LanEndpoint> endpoint;
    if (service && !host && !port)
        endpoint = LanServiceEndpoint{*service, std::string(RerovevLanTransport::serviceType),
                                      std::string(RerovevLanReceiver::browseDomain)};
    if (host && port && *port > 0 && *port <= 65535 && !service)
        endpoint = LanHostEndpoint{*host, static_cast<std::uint16_t>(*port)};
    if (!endpoint) return printUsage();

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<LanIpv4Endpoint> found;
    // The receiver's connection gives a resolution as long as its connect deadline.
    g_timeout_add(static_cast<guint>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(LanPeerLimits{}.connectDeadline).count()),
                  quit, loop);
    {
        const auto resolver = lan::platform::avahiResolver(nullptr, [](std::function<void()> task) {
            auto* heap = new std::function<void()>(std::move(task));
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        });
        resolver->resolve(*endpoint, [&found, loop](std::optional<LanIpv4Endpoint> answer) {
            found = answer;
            g_main_loop_quit(loop);
        });
        g_main_loop_run(loop);
        resolver->cancel();
    }
    while (g_main_context_iteration(nullptr, FALSE)) {}
    g_main_loop_unref(loop);
    if (!found) return refused;
    std::printf("%s:%u\n", net::addressText(found->address).c_str(), static_cast<unsigned>(found->port));
    return 0;
}

/// One native pull of `uid` as a JSON line: frames, labels, rate and the peak sample magnitude.
std::string takeLine(const RerovevLanReceiver& receiver, const std::string& uid, std::int64_t frames) {
    const auto source = receiver.source(uid);
    const auto pcm = source ? receiver.takeNativePCM(*source, frames, std::nullopt, 0) : std::nullopt;
    if (!pcm) return R"({"take":null})";
    float peak = 0;
    for (const float sample : pcm->planar) peak = std::max(peak, std::abs(sample));
    JsonValue::Array labels(pcm->labels.begin(), pcm->labels.end());
    return JsonValue(JsonValue::Object{{"take", pcm->frames},
                                       {"labels", std::move(labels)},
                                       {"rate", pcm->rate},
                                       {"peak", static_cast<double>(peak)}})
        .toJson();
}

/// The session serial the page holds for a route: the master programme's from the inventory, a
/// group meter's from the group's loudness read (empty when that read fails).
std::string routeSession(const RerovevLanReceiver& receiver, const RerovevLanReceiver::Scope& scope,
                         const std::string& uid) {
    const auto route = scope.uids.find(uid);
    if (route == scope.uids.end() || route->second.kind == "M") return scope.inventory.sessionSerial;
    const auto wire = receiver.loudnessWire(uid);
    const auto loudness =
        wire ? JsonValue::parse(std::string_view(reinterpret_cast<const char*>(wire->data()), wire->size()))
             : std::nullopt;
    const auto* session = loudness ? loudness->findString("sessionSerial") : nullptr;
    return session ? std::string(*session) : std::string();
}

/// The room commands of a join, once the room streams, each printed as one JSON line. The scope
/// fields stand in for the page's: the route's session, the inventory's epoch, the read's selection.
void runCommands(const RerovevLanReceiver& receiver, const std::optional<std::string>& resetUid,
                 const std::optional<std::string>& formatGetUid,
                 const std::optional<std::pair<std::string, std::string>>& formatSet,
                 const std::vector<std::string>& healArgs) {
    const auto scope = receiver.scope();
    if (!scope) return;
    const auto& inventory = scope->inventory;
    if (formatGetUid) std::printf("%s\n", receiver.busFormat({*formatGetUid, "get"}).toJson().c_str());
    if (formatSet) {
        const JsonValue read = receiver.busFormat({formatSet->first, "get"});
        const auto* epoch = read.findString("epoch");
        const auto* selection = read.findString("selection");
        std::printf("%s\n", epoch && selection ? receiver
                                                     .busFormat({formatSet->first, "set", std::string(*epoch),
                                                                 std::string(*selection), formatSet->second})
                                                     .toJson()
                                                     .c_str()
                                               : read.toJson().c_str());
    }
    if (!healArgs.empty()) {
        std::string master;
        for (const auto& [uid, route] : scope->uids)
            if (route.kind == "M") master = uid;
        std::vector<std::string> params{master, healArgs.front(), inventory.sessionSerial, inventory.authorityEpoch};
        params.insert(params.end(), healArgs.begin() + 1, healArgs.end());
        const auto reply = receiver.heal(params);
        std::printf("{\"heal\":%s}\n", reply ? std::string(reply->begin(), reply->end()).c_str() : "null");
    }
    // Last: a reset of the master starts a new session, which the commands above would no longer name.
    if (resetUid) {
        const auto outcome =
            receiver.resetRoute(*resetUid, routeSession(receiver, *scope, *resetUid), inventory.authorityEpoch);
        std::printf("{\"reset\":\"%s\"}\n", std::string(RerovevLanReceiver::resetOutcomeText(outcome)).c_str());
    }
}

int join(const std::vector<std::string>& args) {
    std::vector<std::string> valued{args.front()};
    bool remember = false, allowLoopback = false;
    std::optional<std::string> takeUid, loudnessUid, distributionUid, resetUid, formatGetUid;
    std::optional<std::pair<std::string, std::string>> formatSet;
    std::vector<std::string> healArgs;
    std::optional<std::int64_t> takeFrames;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--remember") {
            remember = true;
        } else if (args[i] == "--allow-loopback") {
            allowLoopback = true;
        } else if (args[i] == "--take" && i + 2 < args.size()) {
            takeUid = args[i + 1];
            takeFrames = number(args[i + 2]);
            if (!takeFrames) return printUsage();
            i += 2;
        } else if (args[i] == "--loudness" && i + 1 < args.size()) {
            loudnessUid = args[++i];
        } else if (args[i] == "--distribution" && i + 1 < args.size()) {
            distributionUid = args[++i];
        } else if (args[i] == "--reset" && i + 1 < args.size()) {
            resetUid = args[++i];
        } else if (args[i] == "--format-get" && i + 1 < args.size()) {
            formatGetUid = args[++i];
        } else if (args[i] == "--format-set" && i + 2 < args.size()) {
            formatSet = {args[i + 1], args[i + 2]};
            i += 2;
        } else if (args[i] == "--heal" && i + 1 < args.size()) {
            healArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else {
            valued.push_back(args[i]);
        }
    }
    const auto given = options(valued, {"--host", "--port", "--key"});
    if (!given || given->size() != 3) return printUsage();
    std::string host, key;
    std::optional<std::int64_t> port;
    for (const auto& [name, value] : *given) {
        if (name == "--host") host = value;
        if (name == "--port") port = number(value);
        if (name == "--key") key = value;
    }
    if (!port) return printUsage();

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    bool refusedJoin = false;
    {
        GlibMainExecutor main;
        LanEventLoop peers("kirvo.meter.rerovev.lan.receiver");
        const auto receiver = RerovevLanReceiver::make(
            {RerovevLanIdentityStore(applicationKeyStoreDirectory(g_get_user_data_dir()), applicationId),
             lan::platform::avahiBrowsers(nullptr), nullptr, &main, lan::platform::tlsSessionPeers(peers, [&peers] {
                 return lan::platform::avahiResolver(
                     nullptr, [&peers](std::function<void()> task) { peers.async(std::move(task)); });
             })});
        // The reads block for up to their wait: they run on a thread of their own, one at a time.
        std::thread reader;
        std::atomic<bool> reading = false;
        bool commandsSent = false; // only the reader thread touches it
        const auto read = [&] {
            if (reading.exchange(true)) return;
            if (reader.joinable()) reader.join();
            reader = std::thread([&] {
                if (takeUid) std::printf("%s\n", takeLine(*receiver, *takeUid, *takeFrames).c_str());
                if (loudnessUid) {
                    const auto wire = receiver->loudnessWire(*loudnessUid);
                    std::printf("{\"loudness\":%s}\n", wire ? std::string(wire->begin(), wire->end()).c_str() : "null");
                }
                if (const auto scope = receiver->scope(); distributionUid && scope) {
                    // The room's own session and epoch, as the page would name them.
                    const auto wire = receiver->distributionWire(*distributionUid, scope->inventory.sessionSerial,
                                                                 scope->inventory.authorityEpoch);
                    std::printf("{\"distribution\":%s}\n",
                                wire ? std::string(wire->begin(), wire->end()).c_str() : "null");
                }
                if (!commandsSent) runCommands(*receiver, resetUid, formatGetUid, formatSet, healArgs);
                commandsSent = true;
                std::fflush(stdout);
                reading = false;
            });
        };
        receiver->rerovev(host, *port, key, remember ? std::optional(true) : std::nullopt, allowLoopback,
                          [&refusedJoin, loop, &read](const JsonValue& state) {
                              std::printf("%s\n", state.toJson().c_str());
                              std::fflush(stdout);
                              const auto* word = state.findString("state");
                              if (word && *word == "streaming") read();
                              if (word && *word == "error") {
                                  refusedJoin = true;
                                  g_main_loop_quit(loop);
                              }
                          });
        if (!refusedJoin) g_main_loop_run(loop);
        if (reader.joinable()) reader.join();
        receiver->stop();
        peers.sync([] {});
    }
    while (g_main_context_iteration(nullptr, FALSE)) {}
    g_main_loop_unref(loop);
    return refusedJoin ? refused : 0;
}

std::optional<RerovevLanInventory> inventoryFromInput() {
    const std::string reply{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return RerovevLanInventory::decode(reply);
}

int inventory() {
    const auto inventory = inventoryFromInput();
    if (!inventory) return refused;
    std::printf("room %s master %s epoch %s session %s\n", inventory->roomId.c_str(), inventory->masterId.c_str(),
                inventory->authorityEpoch.c_str(), inventory->sessionSerial.c_str());
    for (const auto& route : inventory->routes) {
        std::string labels;
        for (const auto& label : route.labels) labels += (labels.empty() ? "" : ",") + label;
        std::printf("%s\t%s\t%s\t%g\t%s\n", route.kind.c_str(), route.id.c_str(), route.name.c_str(), route.sampleRate,
                    labels.c_str());
    }
    return 0;
}

int pcmRequest(const std::vector<std::string>& args) {
    const auto frames = number(args[2]);
    bool timed = false;
    std::int64_t delay = 0;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--timed") {
            timed = true;
        } else if (args[i] == "--delay" && i + 1 < args.size() && number(args[i + 1])) {
            delay = *number(args[++i]);
        } else {
            return printUsage();
        }
    }
    if (!frames) return printUsage();
    const auto inventory = inventoryFromInput();
    if (!inventory) return refused;
    const auto request = inventory->pcmRequest(args[1], *frames, timed, delay, std::nullopt);
    if (!request) return refused;
    std::fwrite(request->data(), 1, request->size(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return printUsage();
    if (args[0] == "echo") return echo(args);
    if (args[0] == "ping") return ping(args);
    if (args[0] == "host") return host(args);
    if (args[0] == "interfaces" && args.size() == 1) return interfaces();
    if (args[0] == "browse") return browse(args);
    if (args[0] == "resolve") return resolve(args);
    if (args[0] == "join") return join(args);
    if (args[0] == "inventory" && args.size() == 1) return inventory();
    if (args[0] == "pcm-request" && args.size() >= 3) return pcmRequest(args);
    return printUsage();
}
