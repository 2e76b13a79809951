// kirvo-webview-helper: the plug-in's web view in a process of its own.
// Usage: kirvo-webview-helper --socket-fd N --window XID   (XID 0: a window of its own)
// Ends when the link closes, the plug is destroyed or the web process ends; WebKit's own
// processes are ended before it exits.

#include "helper/HelperPage.h"
#include "link/FrameLink.h"
#include "platform/webkit/WebKitChildren.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

using kirvo::webview::Frame;

struct Helper {
    kirvo::webview::FrameLink* link;
    kirvo::webview::HelperPage* page;
    GMainLoop* loop;
};

struct Delivery {
    Helper* helper;
    Frame frame;
};

template <class T>
bool parseNumber(const char* text, T& out) {
    const std::string_view s(text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// KIRVO_WEBVIEW_TRACE: unset, empty or "0" traces nothing; a path (it has a "/") gets the lines
// appended, every helper of the process tree into the same file; anything else goes to stderr.
std::FILE* openTrace(const char* setting) {
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "0") == 0) return nullptr;
    if (std::strchr(setting, '/') == nullptr) return stderr;
    if (std::FILE* file = std::fopen(setting, "ae")) return file;
    std::fprintf(stderr, "kirvo-webview-helper: cannot open the trace %s, tracing to stderr\n", setting);
    return stderr;
}

} // namespace

int main(int argc, char** argv) {
    int fd = -1;
    unsigned long window = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const bool ok = flag == "--socket-fd" ? parseNumber(argv[i + 1], fd)
                        : flag == "--window"  ? parseNumber(argv[i + 1], window)
                                              : false;
        if (!ok) {
            std::fprintf(stderr, "usage: kirvo-webview-helper --socket-fd N --window XID\n");
            return 2;
        }
    }
    if (fd < 0 || !gtk_init_check(nullptr, nullptr)) return 2;
    std::FILE* trace = openTrace(std::getenv("KIRVO_WEBVIEW_TRACE"));

    kirvo::webview::FrameLink link{kirvo::platform::UniqueFd(fd)};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
        kirvo::webview::HelperPage page(link, window, trace);
        Helper helper{&link, &page, loop};
        page.setOnFinished([&link, loop] {
            link.shutdown();
            g_main_loop_quit(loop);
        });
        std::thread reader([&helper] {
            // Always queued to the main loop: g_main_context_invoke would run the call on this
            // thread whenever the main thread is not inside the loop (WebKit then aborts).
            helper.link->readLoop([&helper](Frame&& frame) {
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer data) -> gboolean {
                        auto* delivery = static_cast<Delivery*>(data);
                        if (!delivery->helper->page->finished())
                            delivery->helper->page->handle(std::move(delivery->frame));
                        return G_SOURCE_REMOVE;
                    },
                    new Delivery{&helper, std::move(frame)},
                    [](gpointer data) { delete static_cast<Delivery*>(data); });
            });
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                helper.loop, nullptr);
        });
        g_main_loop_run(loop);
        link.shutdown();
        reader.join();
        // Frames still queued for the page must not run after it is gone.
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    g_main_loop_unref(loop);
    if (trace != nullptr && trace != stderr) std::fclose(trace);
    kirvo::endWebKitChildren(std::chrono::milliseconds(2000));
    return 0;
}
