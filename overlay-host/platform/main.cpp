// kirvo-overlay-host [--request-access]: shows the readouts of a meter plug-in over the desktop in
// a transparent, click-through panel (GDK's X11 backend). It quits 8 s after launch while no
// plug-in sends, and 1.5 s after the last one goes. Always exits with status 0.

#include "host/ExternalOverlayHost.h"
#include "host/FramePreferencesFile.h"
#include "host/SocketReceiver.h"
#include "host/VideoQueue.h"
#include "platform/GtkOverlayHostPlatform.h"
#include "x11/X11VideoQuery.h"
#include "receiver/ExternalOverlayReceiver.h"
#include "files/Resources.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

using namespace kirvo::overlay;

constexpr unsigned kRequestAccessSeconds = 6;

std::string executableDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// The "web" folder of the resources, or empty.
std::string webRoot() {
    const std::string resources =
        kirvo::resourceDirectory(std::getenv("KIRVO_RESOURCE_DIR"), executableDirectory(), KIRVO_INSTALL_RESOURCE_DIR);
    if (resources.empty()) return {};
    const std::string web = resources + "/web";
    return std::filesystem::exists(web + "/overlay-host.html") ? web : std::string();
}

// "Trusted" means an X display opens. Any thread: XCB on its own connection, away from the
// process-wide Xlib state GDK uses.
bool trustedDisplay() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool open = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return open;
}

// Trusted: the process ends at once; otherwise it waits 6 s, opening nothing.
int requestAccess() {
    if (!trustedDisplay()) ::sleep(kRequestAccessSeconds);
    return 0;
}

gboolean onSignal(gpointer platform) {
    static_cast<GtkOverlayHostPlatform*>(platform)->terminate();
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--request-access") return requestAccess();
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) return 0;

    const std::string web = webRoot();
    std::weak_ptr<ExternalOverlayHost> weakHost;
    auto platform = makeGtkOverlayHostPlatform("file://" + web + "/overlay-host.html", GtkPanelEvents{[&weakHost] {
                                                   if (auto host = weakHost.lock()) host->pageLoaded();
                                               }});
    // Declared after the platform: its worker ends before the platform goes.
    VideoQueue videoQueue;
    ExternalOverlayHost::Parts parts;
    parts.platform = platform;
    parts.makeReceiver = socketReceiverFactory();
    parts.framePreferences = framePreferencesFile(framePreferencesPath(g_get_user_config_dir()));
    parts.accessibilityTrusted = trustedDisplay;
    // The query lives on the video queue's thread; the primary monitor's origin is read here.
    GdkRectangle primary{0, 0, 0, 0};
    if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default()))
        gdk_monitor_get_geometry(m, &primary);
    else if (gdk_display_get_n_monitors(gdk_display_get_default()) > 0)
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &primary);
    parts.videoQuery = [query = std::make_shared<X11VideoQuery>(primary.x, primary.y)](std::int32_t pid) {
        return query->windows(pid);
    };
    parts.videoQueue = [&videoQueue](std::function<void()> task) { videoQueue.run(std::move(task)); };
    if (const char* tracePath = std::getenv("KIRVO_OVERLAY_TRACE"); tracePath && *tracePath)
        parts.trace = [trace = std::make_shared<std::ofstream>(tracePath, std::ios::app)](const std::string& line) {
            *trace << line << '\n' << std::flush;
        };
    parts.hasWebRoot = !web.empty();
    parts.directory = ExternalOverlayReceiver::defaultDirectory();
    auto host = std::make_shared<ExternalOverlayHost>(std::move(parts));
    weakHost = host;
    if (!host->launch()) return 0; // before any window
    g_unix_signal_add(SIGTERM, onSignal, platform.get());
    g_unix_signal_add(SIGINT, onSignal, platform.get());
    gtk_main();
    host->terminate();
    return 0;
}
