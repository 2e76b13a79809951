// kirvo-room-ask DIR LINE [-o FILE]: sends one line to the room service of DIR, prints the reply
// line, then a DATA or STATE payload (to FILE with -o). Exit 0 on a reply that is not an error,
// 1 on an "ERR" reply, 2 on a broken exchange, 64 on bad arguments.

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/RoomToolSocket.h"

int main(int argc, char** argv) {
    std::string dir, line, outPath;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        } else if (positional == 0) {
            dir = argv[i];
            ++positional;
        } else if (positional == 1) {
            line = argv[i];
            ++positional;
        } else {
            positional = 3;
        }
    }
    if (positional != 2 || line.find('\n') != std::string::npos) {
        std::fputs("usage: kirvo-room-ask DIR LINE [-o FILE]\n", stderr);
        return 64;
    }

    kirvo::tools::RoomToolSocket socket;
    std::string error;
    if (!socket.connect(dir, error)) {
        std::fprintf(stderr, "kirvo-room-ask: %s\n", error.c_str());
        return 2;
    }
    std::string reply;
    if (!socket.send(line + "\n") || !socket.readLine(reply)) {
        std::fputs("kirvo-room-ask: no reply\n", stderr);
        return 2;
    }
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
    std::size_t count = 0;
    if (kirvo::tools::payloadBytes(reply, count)) {
        std::string payload;
        if (!socket.readBytes(count, payload)) {
            std::fputs("kirvo-room-ask: payload cut short\n", stderr);
            return 2;
        }
        std::FILE* out = outPath.empty() ? stdout : std::fopen(outPath.c_str(), "wb");
        if (!out || std::fwrite(payload.data(), 1, payload.size(), out) != payload.size()) {
            std::fprintf(stderr, "kirvo-room-ask: cannot write %s\n", outPath.empty() ? "output" : outPath.c_str());
            return 2;
        }
        if (out != stdout && std::fclose(out) != 0) return 2;
    }
    return reply.rfind("ERR", 0) == 0 ? 1 : 0;
}
