#pragma once

// The meter application's delegate: builds the main window and its page at launch, handles the
// page's first load (self-test entries, the presentation request, files waiting to be opened),
// opens files handed over by the system, answers the page's script messages and ends self-test
// runs. Everything runs on the main thread; the windowing layer is an AppPlatform.

#include "platform/AppPlatform.h"
#include "shell/ApplicationUrl.h"
#include "shell/BridgeMessages.h"
#include "shell/FeedSchemeHandler.h"
#include "shell/LaunchConfig.h"
#include "shell/LineWriter.h"
#include "shell/LocalFileSchemeHandler.h"
#include "shell/NativeCommandRouter.h"
#include "shell/FloatMode.h"
#include "shell/OverlayController.h"
#include "shell/ParentOnlySchemeHandler.h"
#include "shell/ScriptDialogs.h"
#include "shell/SecondaryWindows.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

/// A script message as the web view delivered it.
struct PageMessage {
    bool isMain = false;  ///< from the top frame
    std::string url;      ///< the posting document's URL
    std::string bodyJson; ///< the body as JSON text
};

struct AppServices {
    LineWriter& out;
    FileOpener& files;
    /// The resources folder (holding web/); empty when there is none.
    std::string resourceDirectory{};
    /// Website data and cache of ordinary runs.
    std::string dataDirectory{};
    std::string cacheDirectory{};
    std::string appVersion{};
    std::string appBuild{};
    /// Replaces the 30 s / 45 s grace of the self-test deadlines (test runs only).
    std::optional<std::chrono::milliseconds> deadlineGrace{};
    /// WebKit's mock camera and microphone in the web views (test runs only).
    bool mockCaptureDevices = false;
    /// Sets the audio input's self-test switches and hooks; runs once at launch.
    std::function<void(const LaunchConfig&)> prepareInput{};
    /// The room service: started first at launch, stopped with the LAN objects at termination.
    std::function<void()> startRoomService{};
    std::function<void()> stopRoomServices{};
    /// The room's feed scheme ("kirvo-connect"), registered behind the gate; without one every
    /// request answers 503.
    std::shared_ptr<SchemeHandler> roomFeed{};
    /// The audio input as the "kirvo-feed" scheme reads it; null: every feed is empty.
    FeedInput* feedInput = nullptr;
    /// Handlers of the page's native commands.
    NativeRoutes routes{};
};

class AppDelegate final : private MessageHost {
public:
    static constexpr std::string_view kIndexPath = "web/index.html";

    AppDelegate(LaunchConfig config, AppServices services);
    ~AppDelegate() override;

    /// The start-up: room service, gates, main window and web view, input, page load, window,
    /// deadline.
    void didFinishLaunching(AppPlatform& platform);
    /// A finished navigation of a web view: the first one of the main view runs the entry calls;
    /// one after the main view's web process ended tells the page why it was reloaded.
    void didFinishNavigation(WebViewRef view);
    /// Files from the system: ignored in the file, analysis and capture-selection self-tests;
    /// otherwise the first one is opened in the live meter and the others go to the Files
    /// workspace (kept until the page has loaded).
    void openFiles(const std::vector<std::string>& paths);
    /// A script message of a web view; only the application's own documents are heard.
    void receive(WebViewRef from, const PageMessage& message);
    /// Before the process ends (not after a self-test's end).
    void willTerminate();
    /// True exactly when no overlay panel exists.
    bool shouldTerminateAfterLastWindowClosed() const noexcept { return !(overlay_ && overlay_->panelExists()); }
    /// A page asks for a new window: the overlay page, asked by the main web view, makes the
    /// overlay panel and answers its child web view (WebKitGTK does not say which frame asked, so
    /// a request from any frame of the main view counts); "…/manual.html" the User Guide window,
    /// anything else the True Peak window. A window that exists is shown again and answers null.
    WebViewRef createWebView(WebViewRef from, const std::string& uri);
    /// The navigation policy of the main, overlay child and User Guide views; a link for the
    /// browser is opened (logged instead in unattended runs) and the navigation cancelled.
    NavigationVerdict decideNavigation(WebViewRef view, const std::string& uri, bool linkActivated);
    /// Camera and microphone: only the application's own documents.
    bool allowsMediaCapture(const std::string& documentUrl) const;
    /// A view's web process ended (and the view is reloading): logged; for the main view the page
    /// shows why once it has loaded again, and a self-test other than a script ends failed (its
    /// scenario died with the page).
    void webProcessTerminated(WebViewRef view, const std::string& reason, bool reloading);
    /// A page's JavaScript dialog (answered at once in unattended runs).
    void scriptDialog(WebViewRef view, ScriptDialogKind kind, const std::string& message,
                      const std::string& defaultText, std::function<void(ScriptDialogAnswer)> done);
    /// "windowFloat": the mode text, or nothing when the body had none.
    void setWindowFloatMode(const std::optional<std::string>& mode);
    /// "boardPresetWindowSize": the whole body.
    void applyBoardPresetWindowSize(const JsonValue& body);
    /// The secondary windows; null before the launch.
    SecondaryWindows* secondaryWindows() noexcept { return secondary_.get(); }
    /// The float mode; null before the launch or without a float layer.
    FloatMode* floatMode() noexcept { return floatMode_ ? &*floatMode_ : nullptr; }
    /// The overlay panel's controller; null before the launch or without a panel layer.
    OverlayController* overlay() noexcept { return overlay_.get(); }
    /// The main window again when the application is activated.
    void reopen();

    /// The file-system path of the application's own page; empty without a resources folder.
    std::string bundleIndexPath() const;
    /// Calls a page function by name (the call form); a failed evaluation is logged.
    void call(std::string_view function, const JsonValue::Array& arguments);
    /// Sends an event to the page (the event form); payloads that cannot be written are dropped.
    void dispatch(std::string_view event, const JsonValue& payload);
    /// Evaluates a script text in the main web view without waiting (events assembled by hand).
    void evaluate(const std::string& script);

    const LaunchConfig& config() const noexcept { return config_; }
    LocalFileSchemeHandler& fileHandler() noexcept { return *fileHandler_; }
    const std::vector<std::shared_ptr<ParentOnlySchemeHandler>>& schemeGates() const noexcept { return schemeGates_; }
    bool pageLoaded() const noexcept { return pageLoaded_; }
    bool exiting() const noexcept { return exiting_; }

private:
    // MessageHost
    void log(const JsonValue& record) override;
    void finish(const ExitLine& line) override;
    void writeScriptFile(const std::string& path, const std::vector<std::uint8_t>& bytes) override;
    void writeScriptSnapshot(const std::string& path, const std::string& token) override;
    void native(const JsonValue& body, const MessageSender& sender) override;
    void save(const std::string& name, const std::vector<std::uint8_t>& bytes) override;

    PageSetup pageSetup();
    void makeWindowLayers(AppPlatform& platform);
    void runEntryCalls();
    void present();
    void open(const std::vector<std::string>& paths);
    /// The registered URL and the name of a file given on the command line.
    std::optional<std::pair<std::string, std::string>> registerFile(const std::string& path);

    LaunchConfig config_;
    AppServices services_;
    std::shared_ptr<LocalFileSchemeHandler> fileHandler_;
    std::vector<std::shared_ptr<ParentOnlySchemeHandler>> schemeGates_;
    BridgeMessages messages_;
    NativeCommandRouter router_;
    AppPlatform* platform_ = nullptr;
    PageView* webView_ = nullptr;
    bool pageLoaded_ = false;
    bool exiting_ = false;
    std::vector<std::vector<std::string>> pendingOpen_;
    /// What the main page shows after the reload that follows its web process's end.
    std::optional<std::string> pageRecovery_;
    std::unique_ptr<OverlayController> overlay_;
    WindowLayers layers_;
    std::unique_ptr<SecondaryWindows> secondary_;
    std::optional<ScriptDialogs> dialogs_;
    std::optional<FloatMode> floatMode_;
    /// Lives as long as the delegate; late completions check it.
    std::shared_ptr<AppDelegate*> alive_;
};

/// The presentation request as the page gets it: "files" (a list of texts) replaced by
/// [registered URL, name] pairs; and the content size "size" asks for, when it is two positive
/// finite numbers.
struct PreparedPresent {
    JsonValue present;
    std::optional<std::pair<double, double>> size;
};
PreparedPresent preparePresent(
    const JsonValue& present,
    const std::function<std::optional<std::pair<std::string, std::string>>(const std::string&)>& registerFile);

} // namespace kirvo
