#include "roomhost/platform/RoomHostMode.h"

#include "files/Resources.h"
#include "input/exec/SerialQueue.h"
#include "lan/share/platform/GlibMainQueue.h"
#include "lan/share/platform/SystemLanShare.h"
#include "platform/webkit/GlibMainExecutor.h"
#include "room/RerovevAuthorityManager.h"
#include "room/RerovevRoomClient.h"
#include "room/platform/ServiceSpawner.h"
#include "roomhost/platform/GtkRoomHostWindow.h"
#include "shell/LaunchConfig.h"
#include "unix/WorkerPool.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

namespace kirvo {
namespace {

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

} // namespace

int runRoomHost() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("kirvo-meter: cannot open display\n", stderr);
        return kExitFailed;
    }
    GlibMainExecutor executor;
    const std::string directory = RerovevRoomClient::directory();
    room::platform::PosixServiceSpawner spawner;
    RerovevAuthorityManager authority(executor, spawner, directory,
                                      [&spawner] { return RerovevAuthorityManager::serviceExecutable(spawner); });
    // The share as the meter runs it: it answers on the main loop, its listener runs on the LAN
    // loop, its receivers' requests on a pool of their own, the room check and key read on the
    // lookup queue. It goes before the queues it posts to.
    GlibMainQueue mainQueue("main");
    ThreadSerialQueue lookup("kirvo.meter.rerovev.lan.share");
    LanEventLoop lanLoop("kirvo.meter.rerovev.lan");
    WorkerPool requests(4);
    const auto share =
        makeSystemLanShare({mainQueue, lookup, lanLoop, requests},
                           RerovevLanIdentityStore(applicationKeyStoreDirectory(g_get_user_data_dir()), applicationId));
    const auto host = RerovevRoomHost::make(
        {*share, directory, [&authority] { authority.startIfNeeded(); }, [&authority] { authority.stop(); }});

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint term = g_unix_signal_add(SIGTERM, quitLoop, loop);
    const guint interrupt = g_unix_signal_add(SIGINT, quitLoop, loop);
    {
        GtkRoomHostWindow window(host, [loop] { g_main_loop_quit(loop); });
        host->launched(window);
        window.present();
        g_main_loop_run(loop);
        // Closing, SIGTERM and SIGINT end alike: the share stops before the room service is let go.
        host->terminate();
    }
    g_source_remove(term);
    g_source_remove(interrupt);
    g_main_loop_unref(loop);
    return 0;
}

} // namespace kirvo
