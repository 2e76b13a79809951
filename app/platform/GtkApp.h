#pragma once

// The meter application on GTK 3 and WebKitGTK 4.1: a non-unique GtkApplication that opens
// files handed to it, its main window (menu bar and web view), the web view's context, scripts
// and script-message channel, and the main loop. One per process, on the main thread.

#include "platform/AppPlatform.h"
#include "platform/webkit/GlibMainExecutor.h"
#include "platform/GtkMainWindowSizer.h"
#include "platform/GtkOverlayPanel.h"
#include "platform/GtkSecondaryWindows.h"
#include "platform/GtkViewDelegates.h"
#include "platform/X11FloatWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

namespace kirvo {

class GtkApp final : public AppPlatform, private PageView {
public:
    static constexpr int kContentWidth = 1440;
    static constexpr int kContentHeight = 900;
    static constexpr int kMinContentWidth = 980;
    static constexpr int kMinContentHeight = 620;

    GtkApp(AppEvents& events, std::string aboutVersion);
    ~GtkApp() override;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    /// Connects GTK to the display; false when there is none. Before the first GtkApp.
    static bool openDisplay();

    /// Runs the application until it quits; openPaths reach AppEvents::openFiles after the
    /// launch. Answers the exit status.
    int run(const std::string& programName, const std::vector<std::string>& openPaths);

    // AppPlatform
    void registerScheme(std::shared_ptr<SchemeHandler> handler) override;
    void registerResourceScheme(std::shared_ptr<SchemeHandler> handler) override;
    PageView& createMainWindow(const PageSetup& setup) override;
    void setContentSize(double width, double height) override;
    void showMainWindow(bool activate) override;
    void reopenMainWindow() override;
    void chooseSaveLocation(const std::string& defaultName,
                            std::function<void(std::optional<std::string> path)> done) override;
    MainExecutor& mainExecutor() override { return executor_; }
    void quit(int status) override;
    OverlayPanelHost* overlayHost() override { return &overlayPanels_; }
    WindowLayers windowLayers() override { return {&secondaryWindows_, &dialogs_, &links_, &floatWindow_, &sizer_}; }

private:
    // PageView
    WebViewRef ref() const noexcept override { return view_; }
    void load(const std::string& uri) override;
    void evaluate(const std::string& script, std::function<void(const std::string& error)> onError) override;
    void snapshotPng(std::function<void(std::optional<std::vector<std::uint8_t>>)> done) override;

    void installMenu();
    WebKitWebContext* makeContext(const PageSetup& setup);
    void editingCommand(const char* command);
    int menuBarHeight() const;
    void tearDown();

    static void onStartup(GApplication*, gpointer self);
    static void onActivate(GApplication*, gpointer self);
    static void onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer self);
    static void onShutdown(GApplication*, gpointer self);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);

    AppEvents& events_;
    std::string aboutVersion_;
    GtkApplication* app_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* menuBar_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::vector<std::shared_ptr<SchemeHandler>> schemes_;
    std::shared_ptr<SchemeHandler> resources_;
    std::vector<std::string> openPaths_;
    bool launched_ = false;
    int exitStatus_ = 0;
    GlibMainExecutor executor_;
    GtkViewDelegates delegates_{events_, window_};
    GtkDialogPresenter dialogs_{window_};
    GtkUriOpener links_;
    X11FloatWindow floatWindow_{window_};
    GtkMainWindowSizer sizer_{window_, view_, kMinContentWidth, kMinContentHeight};
    GtkSecondaryWindows secondaryWindows_{events_, delegates_};
    GtkOverlayPanels overlayPanels_{window_, view_, delegates_};
};

} // namespace kirvo
