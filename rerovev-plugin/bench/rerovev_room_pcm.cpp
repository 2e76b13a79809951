// Latency of "/pcm/<id>/8192" from the loopback room server for one 16-channel source while its
// audio thread pushes 10 ms blocks: a client connects, sends the request and reads the whole
// packet (about 525 kB) until the server closes. Prints p50, p99 and max in milliseconds.
//
// Run: kirvo_bench_rerovev_room_pcm [requests]   (default 2000)

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "room/RerovevBroker.h"
#include "room/RerovevRoomServer.h"
#include "unix/LoopbackTcp.h"

namespace {
constexpr int kChannels = 16;
constexpr int kBlockFrames = 480;
constexpr double kRateHz = 48000.0;

// Needs a sorted list with at least one entry: with none, size() - 1 would wrap around. The
// minimum of 10 requests ensures this.
double percentile(const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// Bytes of one whole reply, or 0 when the exchange failed.
std::size_t exchange(std::uint16_t port, const std::string& request, std::vector<char>& buffer) {
    // Opens a new connection for each request, so connecting is part of the measured time.
    // MSG_NOSIGNAL turns a connection closed early into an error instead of a signal that ends the
    // process.
    const kirvo::platform::UniqueFd fd = kirvo::platform::connectLoopbackTcp(port);
    if (!fd.valid() || ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return 0;
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        // The server's close marks the end of the reply. A receive error ends the loop too, so the
        // caller has to judge the reply by its size.
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}
} // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    std::string pattern = (std::filesystem::temp_directory_path() / "kirvo-room-bench-XXXXXX").string();
    // Replaces the X characters in pattern itself, which from here on holds the real directory
    // name.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;

    std::vector<std::string> labels;
    for (int c = 0; c < kChannels; ++c) labels.push_back("Ch" + std::to_string(c + 1));
    kirvo::AnalysisCapture capture;
    std::atomic<bool> active{true};
    if (!capture.feed.configure(labels, kRateHz)) return 1;
    capture.ready = true;

    // The block ends the server before the broker, and both before the capture declared outside
    // it.
    int status = 0;
    {
        kirvo::RerovevBroker broker;
        broker.attach("rerovev:bench", &capture, &active);
        kirvo::RerovevRoomServer server(broker);
        server.ensureStarted(pattern);
        if (!server.started()) return 1;

        std::vector<float> block(kBlockFrames, 0.1f);
        // All 16 channels point at the same samples.
        std::vector<const float*> channels(kChannels, block.data());
        // Not synchronised: the main thread advances it only before the audio thread starts, and
        // afterwards that thread alone does.
        std::int64_t position = 0;
        auto pushBlock = [&] {
            capture.feed.push(channels.data(), kChannels, kBlockFrames, position, kirvo::kTransportPlaying,
                              std::nullopt, std::nullopt);
            position += kBlockFrames;
        };
        // Fill the window first (18 blocks: 8,640 frames), then keep pushing in real time.
        for (int i = 0; i < 18; ++i) pushBlock();
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            auto next = std::chrono::steady_clock::now();
            while (!stop.load()) {
                pushBlock();
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });

        const std::string request =
            "GET /pcm/rerovev:bench/8192 HTTP/1.0\r\nAuthorization: Bearer " + server.token() + "\r\n\r\n";
        // Each receive overwrites the buffer, since only the byte count matters.
        std::vector<char> buffer(1 << 20);
        std::vector<double> ms;
        std::size_t replyBytes = 0;
        for (int i = 0; i < requests; ++i) {
            const auto start = std::chrono::steady_clock::now();
            replyBytes = exchange(server.port(), request, buffer);
            const auto end = std::chrono::steady_clock::now();
            // 16 channels of 8,192 four-byte samples are 524,288 bytes, so a smaller reply is an
            // error or was cut off. Its time still enters the figures, but the exit code becomes
            // 1.
            if (replyBytes < 500000) status = 1;
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        stop = true;
        // The thread must have stopped pushing before the source is detached and the capture goes
        // away.
        audio.join();
        broker.detach("rerovev:bench");

        std::sort(ms.begin(), ms.end());
        // The byte count shown is that of the last reply.
        std::printf("requests %d, reply %zu bytes: p50 %.3f ms, p99 %.3f ms, max %.3f ms%s\n", requests, replyBytes,
                    percentile(ms, 0.50), percentile(ms, 0.99), ms.back(), status ? " (some replies failed)" : "");
    }
    std::filesystem::remove_all(pattern);
    return status;
}
