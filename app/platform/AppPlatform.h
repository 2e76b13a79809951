#pragma once

// What the application delegate needs of the windowing and web-view layer. GtkAppPlatform
// implements it with GTK 3 and WebKitGTK 4.1; tests use a fake. Main thread only.

#include "input/MainExecutor.h"
#include "platform/OverlayPanel.h"
#include "platform/SchemeTask.h"
#include "platform/WindowServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

/// How the main web view is built.
struct PageSetup {
    bool ephemeral = false;              ///< keep no website data (self-test and presentation runs)
    std::string dataDirectory;           ///< website data of ordinary runs
    std::string cacheDirectory;          ///< its cache
    std::string identityScript;          ///< document start, main frame
    std::vector<std::string> endScripts; ///< document end, main frame, in order
    bool dialogsAnswerThemselves = false;
    bool mockCaptureDevices = false; ///< WebKit's mock camera and microphone (test runs only)
    /// URL patterns (WebKit's "scheme://host/path" with "*") of documents that get none of the
    /// scripts above and no way to the "kirvo" handler: WebKitGTK gives a window opened by the
    /// page the opener's scripts whatever content manager the new view has.
    std::vector<std::string> scriptBlockList;
};

/// The main web view.
class PageView {
public:
    virtual ~PageView() = default;
    virtual WebViewRef ref() const noexcept = 0;
    virtual void load(const std::string& uri) = 0;
    /// Evaluates script in the page's main world without waiting; onError gets the error's
    /// description when the evaluation fails.
    virtual void evaluate(const std::string& script, std::function<void(const std::string& error)> onError) = 0;
    /// An image of the view's visible area as PNG bytes, later on the main thread; nothing when
    /// it cannot be taken.
    virtual void snapshotPng(std::function<void(std::optional<std::vector<std::uint8_t>>)> done) = 0;
};

class AppPlatform {
public:
    virtual ~AppPlatform() = default;
    /// Serves a scheme (CORS-enabled and secure) through handler for every web view; before
    /// createMainWindow.
    virtual void registerScheme(std::shared_ptr<SchemeHandler> handler) = 0;
    /// Serves the application's own pages through handler (secure; only documents of the same
    /// scheme may load from it); before createMainWindow.
    virtual void registerResourceScheme(std::shared_ptr<SchemeHandler> handler) = 0;
    /// Builds the main window (1440 × 900 content, at least 980 × 620) with the web view.
    virtual PageView& createMainWindow(const PageSetup& setup) = 0;
    /// Sets the web view's size in pixels, without clamping to the screen.
    virtual void setContentSize(double width, double height) = 0;
    /// Centres and shows the main window; activate false shows it without taking the focus.
    virtual void showMainWindow(bool activate) = 0;
    /// Shows the main window again when it is hidden.
    virtual void reopenMainWindow() = 0;
    /// Asks the user where to save a file (a dialog on the main window, folders may be created);
    /// done gets the chosen path, or nothing when the user cancels.
    virtual void chooseSaveLocation(const std::string& defaultName,
                                    std::function<void(std::optional<std::string> path)> done) = 0;
    virtual MainExecutor& mainExecutor() = 0;
    /// Ends the main loop; the process exits with status.
    virtual void quit(int status) = 0;
    /// The overlay panels' layer; null where panels cannot be made.
    virtual OverlayPanelHost* overlayHost() { return nullptr; }
    /// Secondary windows, dialogs, the browser, float mode and the main window's frame.
    virtual WindowLayers windowLayers() { return {}; }
};

} // namespace kirvo

namespace kirvo {

/// What the application layer reports to the delegate (main thread).
class AppEvents {
public:
    virtual ~AppEvents() = default;
    virtual void didFinishLaunching(AppPlatform& platform) = 0;
    virtual void didFinishNavigation(WebViewRef view) = 0;
    virtual void openFiles(const std::vector<std::string>& paths) = 0;
    /// A script message: whether the posting frame is the top one, its URL, the body as JSON.
    virtual void scriptMessage(WebViewRef view, bool isMain, std::string url, std::string bodyJson) = 0;
    virtual void reopen() = 0;
    virtual bool shouldTerminateAfterLastWindowClosed() = 0;
    virtual void willTerminate() = 0;
    /// A page of view asks for a new window showing uri: the new window's web view, or null for
    /// none.
    virtual WebViewRef createWebView(WebViewRef view, const std::string& uri) { return nullptr; }
    /// A navigation or new-window action of a view that has the application's navigation policy;
    /// linkActivated: a link the user activated.
    virtual NavigationVerdict decideNavigation(WebViewRef view, const std::string& uri, bool linkActivated) {
        return NavigationVerdict::cancel;
    }
    /// Whether the document at documentUrl, in view, may use the camera and microphone.
    virtual bool allowsMediaCapture(WebViewRef view, const std::string& documentUrl) { return false; }
    /// The web process of view ended without the application asking (reason: "crashed" or
    /// "exceeded its memory limit"); reloading: the view is already reloading whatever it showed
    /// (false after too many ends in a row).
    virtual void webProcessTerminated(WebViewRef view, const std::string& reason, bool reloading) {}
    /// A JavaScript dialog of a page; done is called once, now or later on the main thread.
    virtual void scriptDialog(WebViewRef view, ScriptDialogKind kind, const std::string& message,
                              const std::string& defaultText, std::function<void(ScriptDialogAnswer)> done) {
        done(ScriptDialogAnswer{});
    }
};

} // namespace kirvo
