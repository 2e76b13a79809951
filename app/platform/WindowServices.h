#pragma once

// What the secondary windows, the page's dialogs and links, the float mode and the preset window
// size need of the windowing layer. GtkApp implements these with GTK 3, WebKitGTK 4.1 and X11;
// tests use fakes. Main thread only.

#include "platform/SchemeTask.h"
#include "shell/OverlayGeometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kirvo {

// ---- Secondary windows -------------------------------------------------------------------------

/// How a secondary window is made: content rectangle in GTK's screen coordinates (top left).
struct SecondaryWindowLook {
    std::string title;
    OverlayRect content;
    bool minimizable = true;
    /// The application's navigation policy applies to its web view; without it every navigation
    /// is allowed.
    bool navigationPolicy = true;
};

/// A window with one web view. Closing it only hides it.
class SecondaryWindow {
public:
    virtual ~SecondaryWindow() = default;
    virtual WebViewRef view() const noexcept = 0;
    /// Shows the window and gives it the focus.
    virtual void present() = 0;
    virtual bool visible() const = 0;
};

class SecondaryWindowHost {
public:
    virtual ~SecondaryWindowHost() = default;
    /// A hidden window whose web view belongs with opener (same process, website data and page
    /// scripts, its own "kirvo" handler and script dialogs); null when it cannot be made.
    virtual std::unique_ptr<SecondaryWindow> makeWindow(const SecondaryWindowLook& look, WebViewRef opener) = 0;
};

// ---- Navigation ---------------------------------------------------------------------------------

enum class NavigationVerdict {
    allow,
    cancel,        ///< silently: no message, no page change
    openInBrowser, ///< cancel, and hand the URL to the system's browser
};

// ---- Script dialogs ---------------------------------------------------------------------------

enum class ScriptDialogKind { alert, confirm, prompt, beforeUnload };

/// What the page gets back: confirm's choice, prompt's text (nothing: null).
struct ScriptDialogAnswer {
    bool confirmed = false;
    std::optional<std::string> text;
    bool operator==(const ScriptDialogAnswer&) const = default;
};

/// Where a shown dialog sits (GTK has no sheets: modal and transient instead).
enum class DialogAnchor { askingWindow, mainWindow, application };

/// A dialog as the user sees it: title text, the page's message as the informative text, "OK"
/// (and "Cancel" when hasCancel), and for prompt a 280 × 24 text field holding defaultText,
/// focused first.
struct ScriptDialogText {
    ScriptDialogKind kind = ScriptDialogKind::alert;
    std::string title;
    std::string message;
    std::string defaultText;
    bool hasCancel = false;
    static constexpr int kFieldWidth = 280;
    static constexpr int kFieldHeight = 24;
};

class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    /// Shows dialog without waiting; done gets "OK" (true, with the field's text for prompt) or
    /// "Cancel" (false), later on the main thread, exactly once.
    virtual void show(const ScriptDialogText& dialog, DialogAnchor anchor, WebViewRef asking,
                      std::function<void(bool ok, std::string text)> done) = 0;
    /// Whether the asking web view sits in a window.
    virtual bool hasWindow(WebViewRef view) const = 0;
    virtual bool mainWindowExists() const = 0;
};

// ---- Links for the system browser --------------------------------------------------------------

class UriOpener {
public:
    virtual ~UriOpener() = default;
    /// Hands uri to the system's default handler (the browser), without waiting.
    virtual void open(const std::string& uri, WebViewRef from) = 0;
};

// ---- Float mode and the main window's frame ----------------------------------------------------

/// The two names of an X window's WM_CLASS.
struct WindowClass {
    std::string instance;
    std::string className;
    bool operator==(const WindowClass&) const = default;
};

class FloatWindowHost {
public:
    virtual ~FloatWindowHost() = default;
    /// The WM_CLASS of the active window; nothing without X or without an active window.
    virtual std::optional<WindowClass> frontmostWindow() const = 0;
    /// Starts calling changed whenever the active window changes (one observer at a time);
    /// false where nothing can be observed (no X).
    virtual bool observeActiveWindow(std::function<void()> changed) = 0;
    virtual void stopObserving() = 0;
    /// Keeps the main window above the others (true) or at the normal level.
    virtual void setMainWindowFloating(bool floating) = 0;
};

/// The main window's frame (decorations included) and what sizing it needs, in GTK's screen
/// coordinates (origin top left, y down).
struct MainWindowGeometry {
    OverlayRect workArea;    ///< the monitor's area without panels and docks
    OverlayRect frame;       ///< the current frame
    double decorationWidth;  ///< frame width − content width (left and right borders)
    double decorationHeight; ///< frame height − content height (title bar, menu bar, borders)
    double minContentWidth;  ///< the content's smallest size
    double minContentHeight;
};

class MainWindowSizer {
public:
    virtual ~MainWindowSizer() = default;
    /// Nothing when there is no main window, it is full screen, or there is no monitor.
    virtual std::optional<MainWindowGeometry> mainWindowGeometry() const = 0;
    /// Moves and resizes the main window so that its frame is frame.
    virtual void setMainWindowFrame(const OverlayRect& frame) = 0;
};

/// The window layers a platform offers; a null member: that layer is missing (its commands do
/// nothing, its windows are not made, dialogs answer as in unattended runs).
struct WindowLayers {
    SecondaryWindowHost* secondary = nullptr;
    DialogPresenter* dialogs = nullptr;
    UriOpener* links = nullptr;
    FloatWindowHost* floating = nullptr;
    MainWindowSizer* sizer = nullptr;
};

} // namespace kirvo
