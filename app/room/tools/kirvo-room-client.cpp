// kirvo-room-client [--dir DIR] COMMAND …: the application's room client from the command line.
//   available          exit 0 when room-warden answers "L" in the private directory
//   rooms              the live loopback rooms: file name, pid, port (one per line)
//   get FILE PATH      the body of a GET of PATH at the loopback room of discovery file FILE
//   manage SECONDS     keeps room-warden running and holds the lease for SECONDS (GLib loop)
// Exit 0 on a result, 1 on an absent result, 64 on bad arguments.

#include <glib.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/GlibMainExecutor.h"
#include "room/RerovevAuthorityManager.h"
#include "room/RerovevRoomClient.h"

namespace {

using kirvo::RerovevRoomClient;

constexpr int absent = 1;
constexpr int usage = 64;

int printUsage() {
    std::fputs("usage: kirvo-room-client [--dir DIR] available | rooms | get FILE PATH | manage SECONDS\n", stderr);
    return usage;
}

bool writeAll(const std::vector<std::uint8_t>& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

int manage(const std::string& directory, std::string_view secondsText) {
    unsigned seconds = 0;
    const auto [end, error] = std::from_chars(secondsText.data(), secondsText.data() + secondsText.size(), seconds);
    if (error != std::errc() || end != secondsText.data() + secondsText.size() || seconds == 0) return printUsage();
    kirvo::GlibMainExecutor main;
    kirvo::room::platform::PosixServiceSpawner spawner;
    kirvo::RerovevAuthorityManager manager(
        main, spawner, directory, [&spawner] { return kirvo::RerovevAuthorityManager::serviceExecutable(spawner); });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    manager.startIfNeeded();
    main.after(std::chrono::seconds(seconds), [loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    manager.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string directory = RerovevRoomClient::directory();
    if (args.size() >= 2 && args[0] == "--dir") {
        directory = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return printUsage();
    const std::string& command = args[0];

    if (command == "available" && args.size() == 1) {
        return RerovevRoomClient::sharedAuthorityAvailable(directory) ? 0 : absent;
    }
    if (command == "rooms" && args.size() == 1) {
        const auto rooms = RerovevRoomClient::rooms(directory);
        for (const auto& room : rooms)
            std::printf("%s\t%lld\t%lld\n", room.fileName.c_str(), static_cast<long long>(room.pid),
                        static_cast<long long>(room.port));
        return rooms.empty() ? absent : 0;
    }
    if (command == "get" && args.size() == 3) {
        for (const auto& room : RerovevRoomClient::rooms(directory)) {
            if (room.fileName != args[1]) continue;
            const auto body = RerovevRoomClient::get(room, args[2]);
            return body && writeAll(*body) ? 0 : absent;
        }
        return absent;
    }
    if (command == "manage" && args.size() == 2) return manage(directory, args[1]);
    return printUsage();
}
