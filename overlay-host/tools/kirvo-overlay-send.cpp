// kirvo-overlay-send [--dir D] [--hold S] [--rate N] [--window TITLE [--geometry WxH+X+Y] [--minimized]
// [--move-after S:X,Y]]: with --window, first maps an X window of that title carrying this
// process's _NET_WM_PID (the plug-in host's video window), then connects to the overlay socket in D (the
// per-user folder by default) with the plug-in's checks, sends the lines of stdin (N per second,
// or as fast as the socket takes them), keeps reading for S more seconds (0 by default), and prints
// every byte it received from the host in hexadecimal, space-separated, on one line.
// Exit 0, 1 when the connection is refused or lost while sending, 2 on a usage error.

#include "unix/OverlayDirectory.h"
#include "unix/PeerCredentials.h"
#include "unix/PrivateFiles.h"
#include "unix/UniqueFd.h"
#include "unix/UnixSocket.h"

#include "x11/SenderWindow.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace kirvo::platform;
using Clock = std::chrono::steady_clock;

int usage() {
    std::fprintf(stderr, "usage: kirvo-overlay-send [--dir D] [--hold SECONDS] [--rate LINES_PER_SECOND]\n"
                         "       [--window TITLE [--geometry WxH+X+Y] [--minimized] [--move-after S:X,Y]]\n");
    return 2;
}

std::optional<double> parseNumber(std::string_view text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0)) return std::nullopt;
    return v;
}

// The plug-in's checks: a private folder and a private socket of ours, and a peer of our user.
UniqueFd connectOverlay(const std::string& directory) {
    const std::string path = directory + "/overlay.sock";
    if (path.size() > maxSocketPathBytes || !privateDirectoryOk(directory, ::geteuid())) return {};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return {};
    UniqueFd fd = connectUnix(path);
    const auto peer = fd.valid() ? peerCredentials(fd.get()) : std::nullopt;
    if (!peer || peer->uid != ::geteuid()) return {};
    return fd;
}

// Reads what is there within timeoutMs (0: only what already arrived); false once the host closed.
bool drain(int fd, std::vector<unsigned char>& received, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return true;
        unsigned char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) return false;
        received.insert(received.end(), buffer, buffer + got);
    }
}

void printHex(const std::vector<unsigned char>& bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k) std::printf(k ? " %02x" : "%02x", bytes[k]);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string directory = overlaySocketDirectory();
    double hold = 0, rate = 0;
    std::optional<kirvo::overlay::tools::SenderWindowOptions> window;
    kirvo::overlay::tools::SenderWindowOptions options;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--minimized") {
            options.minimized = true;
            --i; // takes no value
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (option == "--window") {
            options.title = argv[i + 1];
            window = options;
        } else if (option == "--geometry") {
            if (!kirvo::overlay::tools::parseGeometry(argv[i + 1], options)) return usage();
        } else if (option == "--move-after") {
            if (!kirvo::overlay::tools::parseMoveAfter(argv[i + 1], options)) return usage();
        } else if (option == "--dir") {
            directory = argv[i + 1];
        } else if (option == "--hold" || option == "--rate") {
            const auto v = parseNumber(argv[i + 1]);
            if (!v) return usage();
            (option == "--hold" ? hold : rate) = *v;
        } else {
            return usage();
        }
    }
    std::unique_ptr<kirvo::overlay::tools::SenderWindow> shown;
    if (window) {
        options.title = window->title;
        shown = kirvo::overlay::tools::openSenderWindow(options);
        if (!shown) {
            std::fprintf(stderr, "kirvo-overlay-send: no X display for --window\n");
            return 1;
        }
    }
    UniqueFd fd = connectOverlay(directory);
    if (!fd.valid()) {
        std::fprintf(stderr, "kirvo-overlay-send: cannot connect to %s/overlay.sock\n", directory.c_str());
        return 1;
    }
    std::vector<unsigned char> received;
    bool open = true;
    const auto interval = rate > 0 ? std::chrono::duration<double>(1.0 / rate) : std::chrono::duration<double>(0);
    auto next = Clock::now();
    for (std::string line; open && std::getline(std::cin, line);) {
        line.push_back('\n');
        open = sendWhole(fd.get(), line) && drain(fd.get(), received, 0);
        if (rate > 0) {
            next += std::chrono::duration_cast<Clock::duration>(interval);
            while (open && Clock::now() < next) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
                open = drain(fd.get(), received, static_cast<int>(left) + 1);
            }
        }
    }
    if (open) drain(fd.get(), received, static_cast<int>(hold * 1000));
    printHex(received);
    return open ? 0 : 1;
}
