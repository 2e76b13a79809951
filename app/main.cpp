// kirvo-meter: the KIRVO Meter application. The command line is read before GTK starts, so a
// refused one ends with its line and status 2 without a display. "--connect-room-host" selects
// the room-host process mode; everything else runs the meter.

#include "gate/CaptureGate.h"
#include "lan/receiver/ShellLanCommands.h"
#include "lan/receiver/ShellLanReads.h"
#include "lan/receiver/ShellLanReceiver.h"
#include "lan/receiver/platform/AvahiDiscovery.h"
#include "lan/receiver/platform/TlsSessionPeers.h"
#include "input/NativeInput.h"
#include "input/exec/SerialQueue.h"
#include "input/platform/LinuxAudioSystem.h"
#include "input/platform/LinuxCaptureStreams.h"
#include "lan/share/platform/GlibMainQueue.h"
#include "lan/share/platform/SystemLanShare.h"
#include "platform/webkit/GioFileOpener.h"
#include "platform/GtkApp.h"
#include "unix/WorkerPool.h"
#include "room/RerovevAuthorityManager.h"
#include "room/RoomClient.h"
#include "room/platform/ServiceSpawner.h"
#include "roomhost/platform/RoomHostMode.h"
#include "shell/AppDelegate.h"
#include "shell/ClientRooms.h"
#include "shell/CommandLine.h"
#include "shell/FeedLan.h"
#include "shell/InputSwitches.h"
#include "shell/LanCommands.h"
#include "shell/NativeMeterParts.h"
#include "files/Resources.h"
#include "shell/RerovevFeedSchemeHandler.h"
#include "shell/RoomFeedQueries.h"
#include "shell/RouteCommands.h"
#include "shell/SelfTestRoutes.h"

#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef KIRVO_APP_VERSION
#define KIRVO_APP_VERSION ""
#endif
#ifndef KIRVO_APP_BUILD
#define KIRVO_APP_BUILD ""
#endif
#ifndef KIRVO_INSTALL_RESOURCE_DIR
#define KIRVO_INSTALL_RESOURCE_DIR ""
#endif

namespace {

using namespace kirvo;

// The audio input as the "kirvo-feed" scheme reads it.
class InputFeed final : public FeedInput {
public:
    explicit InputFeed(NativeInput& input) : input_(input) {}
    std::optional<std::vector<std::uint8_t>> analysis(std::int64_t frames) override { return input_.analysis(frames); }
    std::vector<std::uint8_t> feed(std::int64_t frames) override { return input_.feed(frames); }

private:
    NativeInput& input_;
};

// Hands the application layer's reports to the delegate.
class DelegateEvents final : public AppEvents {
public:
    explicit DelegateEvents(AppDelegate& delegate) : delegate_(delegate) {}
    void didFinishLaunching(AppPlatform& platform) override { delegate_.didFinishLaunching(platform); }
    void didFinishNavigation(WebViewRef view) override { delegate_.didFinishNavigation(view); }
    void openFiles(const std::vector<std::string>& paths) override { delegate_.openFiles(paths); }
    void scriptMessage(WebViewRef view, bool isMain, std::string url, std::string bodyJson) override {
        delegate_.receive(view, PageMessage{isMain, std::move(url), std::move(bodyJson)});
    }
    void reopen() override { delegate_.reopen(); }
    bool shouldTerminateAfterLastWindowClosed() override { return delegate_.shouldTerminateAfterLastWindowClosed(); }
    void willTerminate() override { delegate_.willTerminate(); }
    WebViewRef createWebView(WebViewRef view, const std::string& uri) override {
        return delegate_.createWebView(view, uri);
    }
    NavigationVerdict decideNavigation(WebViewRef view, const std::string& uri, bool linkActivated) override {
        return delegate_.decideNavigation(view, uri, linkActivated);
    }
    bool allowsMediaCapture(WebViewRef, const std::string& documentUrl) override {
        return delegate_.allowsMediaCapture(documentUrl);
    }
    void webProcessTerminated(WebViewRef view, const std::string& reason, bool reloading) override {
        delegate_.webProcessTerminated(view, reason, reloading);
    }
    void scriptDialog(WebViewRef view, ScriptDialogKind kind, const std::string& message,
                      const std::string& defaultText, std::function<void(ScriptDialogAnswer)> done) override {
        delegate_.scriptDialog(view, kind, message, defaultText, std::move(done));
    }

private:
    AppDelegate& delegate_;
};

std::string executableDirectory(const char* argv0) {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) exe = std::filesystem::absolute(argv0, error);
    return exe.parent_path().string();
}

int runMeter(const std::string& programName, CommandLine commandLine) {
    LineWriter& out = LineWriter::standardOutput();
    // Without a display a self-test run still ends with its result line.
    if (!GtkApp::openDisplay()) {
        if (const auto line = noDisplayExit(commandLine.config))
            out.writeLine(kSelfTestPrefix, line->object);
        else
            std::fputs("kirvo-meter: cannot open display\n", stderr);
        return kExitFailed;
    }

    LinuxAudioSystem audio;
    GlibMainExecutor inputExecutor;
    // The local room: the user's private directory, and the room service that serves it while
    // the application runs (started at launch, let go last at termination).
    RoomClient roomClient;
    room::platform::PosixServiceSpawner spawner;
    RerovevAuthorityManager authority(inputExecutor, spawner, roomClient.roomDirectory(),
                                      [&spawner] { return RerovevAuthorityManager::serviceExecutable(spawner); });
    ThreadSerialQueue syntheticQueue("kirvo.synthetic");
    ThreadSerialQueue receiverQueue("kirvo.rerovev.receiver");
    ThreadSerialQueue timelineQueue("kirvo.rerovev.timeline");
    NativeInput::ProcessState inputProcess;
    const auto input = NativeInput::create({audio,
                                            processCaptureGate(),
                                            inputExecutor,
                                            syntheticQueue,
                                            inputProcess,
                                            makeCaptureStream,
                                            &roomClient,
                                            &receiverQueue,
                                            {},
                                            &timelineQueue});

    GioFileOpener files;
    const std::string dataDir = applicationDataDirectory(g_get_user_data_dir());
    const std::string cacheDir = applicationDataDirectory(g_get_user_cache_dir());
    InputFeed feed(*input);
    AppServices services{out, files};
    services.feedInput = &feed;
    services.resourceDirectory = resourceDirectory(
        std::getenv("KIRVO_RESOURCE_DIR"), executableDirectory(programName.c_str()), KIRVO_INSTALL_RESOURCE_DIR);
    services.dataDirectory = dataDir + "/WebsiteData";
    services.cacheDirectory = cacheDir + "/WebsiteData";
    services.appVersion = KIRVO_APP_VERSION;
    services.appBuild = KIRVO_APP_BUILD;
    services.deadlineGrace = deadlineGraceSwitch(std::getenv("KIRVO_SELFTEST_GRACE_MS"));
    services.mockCaptureDevices = mockCaptureSwitch(commandLine.config, std::getenv("KIRVO_SELFTEST_MOCK_CAPTURE"));

    // The page's native meter; events reach the page once the delegate exists.
    NativeInputMeter meterInput(*input);
    ClientMeterRoom room(roomClient);
    // The LAN receiver browses and keeps its session on the GTK main loop; its connections run on
    // the LAN loop, which outlives it. The native meter, the page's LAN commands and the scheme
    // read it.
    const std::string keyStore = applicationKeyStoreDirectory(g_get_user_data_dir());
    LanEventLoop lanLoop("kirvo.meter.rerovev.lan");
    const auto lanReceiver = RerovevLanReceiver::make(
        {RerovevLanIdentityStore(keyStore, applicationId), lan::platform::avahiBrowsers(nullptr), nullptr,
         &inputExecutor, lan::platform::tlsSessionPeers(lanLoop, [&lanLoop] {
             return lan::platform::avahiResolver(
                 nullptr, [&lanLoop](std::function<void()> task) { lanLoop.async(std::move(task)); });
         })});
    ReceiverMeterLan lan(lanReceiver);
    WorkerPool work(2);
    AppDelegate* page = nullptr;
    std::optional<NativeMeter> meter;
    services.prepareInput = [&](const LaunchConfig& config) {
        applyInputSwitches(config, std::getenv("KIRVO_SELFTEST_SYNTHETIC"), inputProcess);
        // The log line is written on the caller's thread, whole.
        input->setOnLog([&out](std::string_view level, std::string_view message) { out.log(level, message); });
        meter.emplace(NativeMeter::Services{meterInput, room, lan, inputExecutor, work,
                                            [&page](const std::string& script) {
                                                if (page) page->evaluate(script);
                                            },
                                            [] { return static_cast<double>(g_get_monotonic_time()) / 1e6; },
                                            syntheticRow(inputProcess, config.captureSelectionSelfTest
                                                                           ? config.syntheticMeasure
                                                                           : inputProcess.syntheticCaptureChannels)});
        input->setRerovevHooks(meter->makeHooks());
    };
    services.routes.handleNative = [&meter](const JsonValue& body) {
        if (meter) meter->handleNative(body);
    };

    // The route commands, local and over the joined LAN room. Their own pool: a LAN heal blocks its
    // worker for up to 17 s and a bus-format change for seconds, and the three may run at once.
    ClientRouteRoom routeRoom(roomClient);
    ReceiverRouteLan routeLan(lanReceiver);
    WorkerPool routeWork(3);
    RouteCommands routeCommands(
        {routeRoom, routeLan, inputExecutor, routeWork,
         [&page](std::string_view event, const JsonValue& payload) {
             if (page) page->dispatch(event, payload);
         },
         BusFormatTiming{[] { return static_cast<double>(g_get_monotonic_time()) / 1e6; },
                         [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }}});
    services.routes.resetRerovevRoute = [&routeCommands](const JsonValue& body) {
        routeCommands.resetRerovevRoute(body);
    };
    services.routes.rerovevHeal = [&routeCommands](const JsonValue& body) { routeCommands.rerovevHeal(body); };
    services.routes.rerovevBusFormat = [&routeCommands](const JsonValue& body) {
        routeCommands.rerovevBusFormat(body);
    };

    applyEchoLanSwitch(commandLine.config, std::getenv("KIRVO_SELFTEST_ECHO_LAN"), services.routes,
                       [&out](const JsonValue& record) { out.writeLine(kLogPrefix, record); });
    // The LAN room commands, unless the echo switch took them. The share answers on the main loop;
    // its listener runs on the LAN loop, its receivers' requests on a pool of their own (each may
    // wait on the room), and its room check and key read on the lookup queue. The share goes
    // before the queues it posts to.
    GlibMainQueue mainQueue("main");
    ThreadSerialQueue lanShareLookup("kirvo.meter.rerovev.lan.share");
    WorkerPool lanRequests(4);
    const auto lanShare = makeSystemLanShare({mainQueue, lanShareLookup, lanLoop, lanRequests},
                                             RerovevLanIdentityStore(keyStore, applicationId));
    ShellLanReceiver shellReceiver(lanReceiver);
    LanCommands lanCommands({*lanShare, shellReceiver, RerovevRoomClient::directory(),
                             [&page](std::string_view event, const JsonValue& payload) {
                                 if (page) page->dispatch(event, payload);
                             }});
    if (!services.routes.handleLanShare)
        services.routes.handleLanShare = [&lanCommands](const JsonValue& body) { lanCommands.handleLanShare(body); };
    if (!services.routes.handleLanJoin)
        services.routes.handleLanJoin = [&lanCommands](const JsonValue& body) { lanCommands.handleLanJoin(body); };

    // The page's "kirvo-connect" reads; their own pool, since each may wait on the room for up to
    // 0.5 s (a joined LAN room 1 s) and the page keeps several open. LAN uids read the joined room.
    ReceiverFeedLan feedLan(lanReceiver);
    RoomFeedQueries feedQueries(roomClient, feedLan);
    WorkerPool feedWork(4);
    services.roomFeed = std::make_shared<RerovevFeedSchemeHandler>(feedQueries, feedWork, inputExecutor);
    services.startRoomService = [&authority] { authority.startIfNeeded(); };
    // The share and the receiver stop before the room service is let go.
    services.stopRoomServices = [&lanCommands, &authority] {
        lanCommands.stopForTermination();
        authority.stop();
    };
    AppDelegate delegate(std::move(commandLine.config), std::move(services));
    page = &delegate;
    DelegateEvents events(delegate);
    int status = 0;
    {
        GtkApp app(events, KIRVO_APP_VERSION);
        status = app.run(programName, commandLine.openPaths);
    }
    meter.reset();
    if (input->running()) input->stop();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A closed standard output must not end the process: its lines are dropped instead.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string programName = argc > 0 ? argv[0] : "kirvo-meter";
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (kirvo::wantsRoomHost(args)) return kirvo::runRoomHost();
    kirvo::CommandLine commandLine = kirvo::parseCommandLine(args);
    if (commandLine.exit) {
        kirvo::LineWriter::standardOutput().writeLine(kirvo::kSelfTestPrefix, commandLine.exit->object);
        return commandLine.exit->status;
    }
    return runMeter(programName, std::move(commandLine));
}
