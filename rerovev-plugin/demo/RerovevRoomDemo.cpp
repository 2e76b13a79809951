// Serves two fake Zadudiv captures (a stereo sine and a stereo stem, fed in real time) through the
// process broker and the loopback room server, with the discovery file in the directory named on
// the command line. With --publish each capture also publishes to the room-warden of that directory.
// Runs until SIGINT or SIGTERM; the file is removed at exit.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "room/RerovevAuthorityPublisher.h"
#include "room/RerovevBroker.h"
#include "room/RerovevRoomServer.h"
#include "unix/RandomHex.h"

namespace {
constexpr double kRateHz = 48000.0;
constexpr int kBlockFrames = 480;

struct FakeCapture {
    std::string id;
    double frequencyHz = 0.0;
    kirvo::AnalysisCapture capture;
    std::atomic<bool> active{false};
};

std::string sourceId() {
    const std::string hex = kirvo::platform::randomHexToken(32);
    if (hex.empty()) return {};
    return "rerovev:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
}

// The audio thread of both captures: one block of 10 ms each, paced by the steady clock.
void feed(std::vector<FakeCapture*> captures, const std::atomic<bool>& stop) {
    std::vector<float> samples(kBlockFrames);
    std::int64_t position = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
        for (FakeCapture* c : captures) {
            for (int i = 0; i < kBlockFrames; ++i)
                samples[static_cast<std::size_t>(i)] = static_cast<float>(
                    0.25 * std::sin(2.0 * M_PI * c->frequencyHz * static_cast<double>(position + i) / kRateHz));
            const float* channels[2] = {samples.data(), samples.data()};
            c->capture.feed.push(channels, 2, kBlockFrames, position, kirvo::kTransportPlaying, std::nullopt,
                                 std::nullopt);
        }
        position += kBlockFrames;
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}
} // namespace

int main(int argc, char** argv) {
    const bool publish = argc == 3 && std::string(argv[2]) == "--publish";
    if (argc != 2 && !publish) {
        std::fprintf(stderr, "usage: kirvo-rerovev-room-demo DIRECTORY [--publish]\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    kirvo::RerovevBroker& broker = kirvo::RerovevBroker::instance();
    FakeCapture master{sourceId(), 440.0, {}, {}};
    FakeCapture stem{sourceId(), 220.0, {}, {}};
    for (FakeCapture* c : {&master, &stem}) {
        if (c->id.empty() || !c->capture.feed.configure({"L", "R"}, kRateHz)) return 1;
        c->capture.ready = true;
        c->active = true;
        if (!broker.attach(c->id, &c->capture, &c->active)) return 1;
    }
    // What each processor reports once its feed is configured.
    const kirvo::RerovevBroker::Format stereo{kRateHz, {"L", "R"}};
    broker.updateIdentity(master.id, kirvo::RerovevBroker::Role::Master, "Stem 1", stereo);
    broker.updateIdentity(stem.id, kirvo::RerovevBroker::Role::Stem, "Drums", stereo);

    kirvo::RerovevRoomServer& server = kirvo::RerovevRoomServer::instance();
    server.ensureStarted(argv[1]);
    if (!server.started()) {
        std::fprintf(stderr, "kirvo-rerovev-room-demo: the room server did not start in %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", server.discoveryPath().c_str());
    std::fflush(stdout);

    std::vector<std::unique_ptr<kirvo::RerovevAuthorityPublisher>> publishers;
    if (publish)
        for (FakeCapture* c : {&master, &stem})
            publishers.push_back(std::make_unique<kirvo::RerovevAuthorityPublisher>(c->id, argv[1]));

    std::atomic<bool> stop{false};
    std::thread audio(feed, std::vector<FakeCapture*>{&master, &stem}, std::cref(stop));
    int signal = 0;
    sigwait(&signals, &signal);
    stop = true;
    audio.join();
    publishers.clear();
    for (FakeCapture* c : {&master, &stem}) {
        c->active = false;
        broker.detach(c->id);
    }
    return 0;
}
