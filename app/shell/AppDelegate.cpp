/*
 * Ties the launch configuration, the services and the platform layer to one main web view.
 * didFinishLaunching() sets up the schemes, the overlay and the view in a fixed order and starts
 * the load; didFinishNavigation() then releases what waited for the page. Traffic to the page
 * leaves through call(), dispatch() and evaluate(), while its messages enter through receive() and
 * go on to the message handler, which hands native commands back to native() and the router.
 * Asynchronous completions share alive_, a cell holding the delegate's pointer until the
 * destructor clears it. Once finish() has set exiting_, page messages and web process ends are
 * ignored.
 */
#include "shell/AppDelegate.h"

#include "files/AtomicFile.h"
#include "shell/PageScripts.h"
#include "shell/RerovevFeedSchemeHandler.h"
#include "shell/ResourceSchemeHandler.h"
#include "shell/UrlText.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kirvo {

namespace {

// Resolves against the working directory and folds dots by text alone, without following symbolic
// links: "/a/b/../c.wav" becomes "/a/c.wav". On an error the path comes back as given.
std::string absolutePath(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

bool positiveFinite(const JsonValue& value) {
    const auto number = value.number();
    return number && std::isfinite(*number) && *number > 0;
}

// The feed of an application without an audio input.
struct NoFeed final : FeedInput {
    std::optional<std::vector<std::uint8_t>> analysis(std::int64_t) override { return std::nullopt; }
    std::vector<std::uint8_t> feed(std::int64_t frames) override {
        // Silence as raw float bytes, longer than the request: with 4-byte floats, 1024 frames
        // give (1024 + 4096) * 4 = 20480 zero bytes.
        return std::vector<std::uint8_t>(static_cast<std::size_t>(frames + 4096) * sizeof(float), 0);
    }
};

// The overlay and window commands go to the delegate unless the caller routes them.
NativeRoutes withWindowRoutes(NativeRoutes routes, AppDelegate& delegate) {
    // A handler supplied by the caller wins. The defaults look the overlay up at each command,
    // since the router is built before the overlay exists and there may never be one.
    if (!routes.handleOverlayNative)
        routes.handleOverlayNative = [&delegate](const JsonValue& body) {
            if (OverlayController* overlay = delegate.overlay()) overlay->handle(body);
        };
    if (!routes.setWindowFloatMode)
        routes.setWindowFloatMode = [&delegate](const std::optional<std::string>& mode) {
            delegate.setWindowFloatMode(mode);
        };
    if (!routes.applyBoardPresetWindowSize)
        routes.applyBoardPresetWindowSize = [&delegate](const JsonValue& body) {
            delegate.applyBoardPresetWindowSize(body);
        };
    return routes;
}

} // namespace

// Works on a copy, so the configured request stays as it was. A "size" that is not exactly two
// positive finite numbers is passed on to the page but yields no content size.
PreparedPresent preparePresent(
    const JsonValue& present,
    const std::function<std::optional<std::pair<std::string, std::string>>(const std::string&)>& registerFile) {
    PreparedPresent out{present, std::nullopt};
    if (const JsonValue* size = present.find("size"); size && size->array()) {
        const auto& pair = *size->array();
        if (pair.size() == 2 && positiveFinite(pair[0]) && positiveFinite(pair[1]))
            out.size = std::make_pair(*pair[0].number(), *pair[1].number());
    }
    if (JsonValue* files = out.present.find("files"); files && files->array()) {
        const auto& paths = *files->array();
        const bool allTexts = std::all_of(paths.begin(), paths.end(), [](const JsonValue& v) { return v.string(); });
        // A list with one non-text entry is left untouched as a whole. In a list of texts, a file
        // that cannot be registered is dropped: two paths of which one is refused give one pair.
        if (allTexts) {
            JsonValue::Array pairs;
            for (const auto& path : paths)
                if (auto registered = registerFile(*path.string()))
                    pairs.push_back(JsonValue(JsonValue::Array{registered->first, registered->second}));
            *files = JsonValue(std::move(pairs));
        }
    }
    return out;
}

// The initialisers run in the order of the members' declaration. fileHandler_ reads services_ and
// messages_ gets config_, so those two come first; router_ moves the routes out of services_,
// which must not be read for them afterwards.
AppDelegate::AppDelegate(LaunchConfig config, AppServices services)
    : config_(std::move(config))
    , services_(std::move(services))
    , fileHandler_(std::make_shared<LocalFileSchemeHandler>(services_.files))
    , messages_(config_, *this)
    , router_(withWindowRoutes(std::move(services_.routes), *this), [this](const JsonValue& record) { log(record); })
    , alive_(std::make_shared<AppDelegate*>(this)) {}

AppDelegate::~AppDelegate() {
    *alive_ = nullptr;
}

std::string AppDelegate::bundleIndexPath() const {
    if (services_.resourceDirectory.empty()) return {};
    return (std::filesystem::path(services_.resourceDirectory) / kIndexPath).lexically_normal().string();
}

PageSetup AppDelegate::pageSetup() {
    PageSetup setup;
    setup.ephemeral = config_.testOrPresentationRun();
    setup.dataDirectory = services_.dataDirectory;
    setup.cacheDirectory = services_.cacheDirectory;
    setup.identityScript = identityScript(services_.appVersion, services_.appBuild);
    setup.dialogsAnswerThemselves = config_.dialogsAnswerThemselves();
    setup.mockCaptureDevices = services_.mockCaptureDevices;
    if (!services_.resourceDirectory.empty())
        setup.scriptBlockList.push_back(overlayPageUrl(services_.resourceDirectory) + "*");
    if (config_.captureSelectionSelfTest) setup.endScripts.push_back(scriptLoader(kCaptureSelectionSelfTestScript));
    if (config_.analysisSelfTest) setup.endScripts.push_back(scriptLoader(kAnalysisSelfTestScript));
    // The script is a local file, so the page can load it only through a registered URL; if the
    // registration fails, no script is added.
    if (config_.scriptSelfTest)
        if (const auto url = fileHandler_->registerFile(absolutePath(*config_.scriptSelfTest)))
            setup.endScripts.push_back(scriptLoader(*url));
    return setup;
}

// The order matters: the gates exist before the overlay and the web view that use them, and the
// view is authorized before it loads its first page.
void AppDelegate::didFinishLaunching(AppPlatform& platform) {
    platform_ = &platform;
    if (services_.startRoomService) services_.startRoomService();
    if (config_.scriptOut) {
        std::error_code ignored; // a folder that cannot be made fails the writes later
        std::filesystem::create_directories(*config_.scriptOut, ignored);
    }
    // Static, so the reference handed to the feed handler stays valid after this method returns.
    static NoFeed noFeed;
    FeedInput& feed = services_.feedInput ? *services_.feedInput : noFeed;
    // Every scheme sits behind a gate that lets only the main web view in.
    for (std::shared_ptr<SchemeHandler> inner :
         {std::shared_ptr<SchemeHandler>(fileHandler_),
          std::shared_ptr<SchemeHandler>(std::make_shared<FeedSchemeHandler>(feed)),
          services_.roomFeed ? services_.roomFeed
                             : std::shared_ptr<SchemeHandler>(
                                   std::make_shared<UnavailableSchemeHandler>(RerovevFeedSchemeHandler::kScheme))}) {
        schemeGates_.push_back(std::make_shared<ParentOnlySchemeHandler>(std::move(inner)));
        platform.registerScheme(schemeGates_.back());
    }
    // The pages themselves, for every web view of the application.
    platform.registerResourceScheme(
        std::make_shared<ResourceSchemeHandler>(services_.resourceDirectory, services_.files));
    // Comes after the loop because the controller is given the filled list of gates. Without a
    // panel host overlay_ stays null, and its users check for that.
    if (OverlayPanelHost* panels = platform.overlayHost()) {
        OverlayController::Outputs outputs;
        outputs.report = [this](const JsonValue& report) { call("__kirvoOverlayEvent", {report}); };
        outputs.status = [this](const JsonValue& status) { dispatch("overlayQAStatus", status); };
        overlay_ = std::make_unique<OverlayController>(*panels, schemeGates_, std::move(outputs));
    }
    makeWindowLayers(platform);
    webView_ = &platform.createMainWindow(pageSetup());
    // The gates can be opened only now, as the view's reference does not exist earlier.
    for (const auto& g : schemeGates_) g->authorize(webView_->ref());
    // Before the load, so the input's switches are set by the time the page can ask for audio.
    if (services_.prepareInput) services_.prepareInput(config_);
    if (const std::string index = bundleIndexPath(); !index.empty())
        webView_->load(applicationUrl(index));
    else
        log(logRecord("error", "the application has no resources folder"));
    platform.showMainWindow(!config_.selfTestMode());
    if (const auto deadline = selfTestDeadline(config_, services_.deadlineGrace)) {
        // The timer is not cancelled when a run ends sooner; finish() ignores the second call.
        platform.mainExecutor().after(deadline->after, [alive = alive_, line = deadline->line] {
            if (*alive) (*alive)->finish(line);
        });
    }
}

void AppDelegate::didFinishNavigation(WebViewRef view) {
    if (!webView_ || view != webView_->ref()) return;
    // Also when the process ended before the first load finished.
    if (pageRecovery_) call("kirvoPageRecovered", {*std::exchange(pageRecovery_, std::nullopt)});
    // The entry calls, the presentation and the waiting files belong to the first load; a reload
    // gets just the recovery text above.
    if (pageLoaded_) return;
    pageLoaded_ = true;
    runEntryCalls();
    if (config_.present) present();
    // Each waiting batch is replayed on its own: {a, b} and then {c} open a, add b, and then open
    // c. The queue is emptied before the replay begins.
    for (const auto& paths : std::exchange(pendingOpen_, {})) open(paths);
}

// Answers the URL together with the bare file name, so "/music/take.wav" is named "take.wav". The
// name is cut from the absolute path.
std::optional<std::pair<std::string, std::string>> AppDelegate::registerFile(const std::string& path) {
    const std::string absolute = absolutePath(path);
    auto url = fileHandler_->registerFile(absolute);
    if (!url) return std::nullopt;
    return std::make_pair(std::move(*url), lastPathComponent(absolute));
}

// At most one entry call is made. Without a file self-test, capture selection takes precedence
// over analysis; the tf mode needs no file and therefore leaves before the registration.
void AppDelegate::runEntryCalls() {
    if (!config_.selfTest) {
        if (config_.captureSelectionSelfTest)
            call("kirvoCaptureSelectionSelfTest",
                 {config_.analysisSeconds, config_.syntheticCapture, config_.syntheticMeasure});
        else if (config_.analysisSelfTest)
            call("kirvoAnalysisSelfTest", {config_.analysisSeconds});
        return;
    }
    const FileSelfTest& test = *config_.selfTest;
    if (test.mode == FileSelfTest::Mode::tf) return call("kirvoMeasureSelfTest", {test.seconds});
    const auto file = registerFile(test.file.value_or(std::string()));
    if (!file) return;
    if (test.mode == FileSelfTest::Mode::offline)
        call("kirvoAnalyzeSelfTest", {file->first, file->second});
    else
        call("kirvoSelfTest", {file->first, file->second, test.seconds});
}

void AppDelegate::present() {
    auto prepared = preparePresent(*config_.present, [this](const std::string& path) { return registerFile(path); });
    // The window takes its size before the page gets the request.
    if (prepared.size) platform_->setContentSize(prepared.size->first, prepared.size->second);
    call("kirvoPresent", {std::move(prepared.present)});
}

// An empty list stops here because open() reads the first element unconditionally.
void AppDelegate::openFiles(const std::vector<std::string>& paths) {
    if (config_.selfTest || config_.analysisSelfTest || config_.captureSelectionSelfTest) return;
    if (paths.empty()) return;
    if (pageLoaded_)
        open(paths);
    else
        pendingOpen_.push_back(paths);
}

void AppDelegate::open(const std::vector<std::string>& paths) {
    // If the first file is refused, no other takes its place; the rest still go to the Files
    // workspace.
    if (const auto file = registerFile(paths.front())) call("kirvoOpenURL", {file->first, file->second});
    // The live meter takes one file; the others are measured in the Files workspace.
    JsonValue::Array others;
    for (auto path = paths.begin() + 1; path != paths.end(); ++path)
        if (const auto file = registerFile(*path))
            others.push_back(JsonValue(JsonValue::Array{file->first, file->second}));
    if (!others.empty()) call("kirvoAddFiles", {JsonValue(std::move(others))});
}

void AppDelegate::receive(WebViewRef from, const PageMessage& message) {
    // Secondary windows share the handler and may follow links: other documents are not heard.
    if (exiting_ || !isApplicationDocument(message.url, services_.resourceDirectory)) return;
    // A body that is not valid JSON is dropped silently. The sender record tells the handler which
    // view and frame spoke, since messages from secondary windows pass this point too.
    const auto body = JsonValue::parse(message.bodyJson);
    if (!body) return;
    const MessageSender sender{webView_ && from == webView_->ref(), message.isMain, message.url};
    messages_.receive(*body, sender);
}

void AppDelegate::willTerminate() {
    if (floatMode_) floatMode_->stop();
    if (overlay_) overlay_->tearDown(false);
    if (services_.stopRoomServices) services_.stopRoomServices();
}

void AppDelegate::webProcessTerminated(WebViewRef view, const std::string& reason, bool reloading) {
    if (exiting_) return;
    const bool main = webView_ && view == webView_->ref();
    std::string what = main ? "the page's web process ended (" : "a window's web process ended (";
    what.append(reason).append(")");
    log(logRecord("error", what + (reloading ? "; reloading it" : "; it ended too often to be reloaded again")));
    if (!main) return;
    // A script is injected again with the reloaded page and goes on; the other scenarios ran in
    // the page that is gone.
    if (config_.selfTestMode() && !config_.scriptSelfTest) {
        // Just the exit line is used here, not the delay. Its object has to carry an "error" key,
        // whose value is replaced by the real cause, and the run ends as failed.
        if (auto line = selfTestDeadline(config_)) {
            *line->line.object.find("error") = JsonValue(what);
            line->line.status = kExitFailed;
            return finish(line->line);
        }
    }
    // Kept until didFinishNavigation() sees the main view finish loading again. Without a reload
    // there is no page to tell, so nothing is stored.
    if (reloading) pageRecovery_ = "The page stopped (its web process " + reason + ") and was reloaded.";
}

void AppDelegate::reopen() {
    if (platform_) platform_->reopenMainWindow();
}

// Does nothing before the web view exists or when the arguments cannot be written as a script. The
// function's name is copied because the view passed in may be gone when the error arrives.
void AppDelegate::call(std::string_view function, const JsonValue::Array& arguments) {
    if (!webView_) return;
    const auto script = callScript(function, arguments);
    if (!script) return;
    webView_->evaluate(*script, [alive = alive_, name = std::string(function)](const std::string& error) {
        if (*alive) (*alive)->log(logRecord("error", name + ": " + error));
    });
}

void AppDelegate::dispatch(std::string_view event, const JsonValue& payload) {
    if (!webView_) return;
    if (const auto script = dispatchScript(event, payload)) webView_->evaluate(*script, nullptr);
}

void AppDelegate::evaluate(const std::string& script) {
    if (webView_) webView_->evaluate(script, nullptr);
}

void AppDelegate::log(const JsonValue& record) {
    services_.out.writeLine(kLogPrefix, record);
}

// The first result wins, whether it comes from the page, the deadline or a dead web process.
// exiting_ is set before the line is written and the platform quits, so a nested call returns at
// once.
void AppDelegate::finish(const ExitLine& line) {
    if (exiting_) return;
    exiting_ = true;
    services_.out.writeLine(kSelfTestPrefix, line.object);
    if (platform_) platform_->quit(line.status);
}

void AppDelegate::writeScriptFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFileAtomically(path, bytes);
}

void AppDelegate::writeScriptSnapshot(const std::string& path, const std::string& token) {
    if (!webView_) return;
    webView_->snapshotPng([alive = alive_, path, token](std::optional<std::vector<std::uint8_t>> png) {
        // The picture is written even if the delegate has gone meanwhile; just the answer to the
        // page needs it. "ok" is true when a picture arrived and was written, and the token lets
        // the page match the answer to its request.
        const bool ok = png && writeFileAtomically(path, *png);
        if (*alive) (*alive)->dispatch("scriptSnapshot", JsonValue(JsonValue::Object{{"token", token}, {"ok", ok}}));
    });
}

void AppDelegate::native(const JsonValue& body, const MessageSender& sender) {
    router_.route(body, sender, bundleIndexPath());
}

void AppDelegate::save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    if (!platform_) return;
    // The bytes are captured by copy because the answer may come after the caller's buffer is
    // gone. A cancelled dialog gives no path, and then nothing is written or logged.
    platform_->chooseSaveLocation(name, [alive = alive_, bytes](std::optional<std::string> path) {
        if (!path || !*alive) return;
        std::string error;
        if (writeFileAtomically(*path, bytes, &error))
            (*alive)->log(logRecord("info", "saved " + *path));
        else
            (*alive)->log(logRecord("error", "save failed: " + error));
    });
}

} // namespace kirvo
