// The overlay feed's costs: publish on the audio thread (one slot fill and one exchange) and one
// timer tick that encodes and writes a 17-channel frame line to a connected host. The tick's
// figure includes the host's read of the line, so it is an upper bound.

#include <benchmark/benchmark.h>

#include "SeventeenChannels.h"

#include "logic/overlay/ExternalOverlayLink.h"
#include "unix/PeerCredentials.h"
#include "unix/UnixSocket.h"

#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using kirvo::bench::seventeenChannels;

kirvo::plugin::MeterTransportStep step() {
    kirvo::plugin::MeterTransportStep t;
    t.present = true;
    t.step.captureBegin = 480000, t.step.frames = 480, t.step.hasHostSample = true, t.step.hostSampleBegin = 96000;
    return t;
}

void BM_OverlayFeedPublish(benchmark::State& state) {
    kirvo::ExternalOverlayFeed feed;
    const auto s = seventeenChannels();
    const auto t = step();
    for (auto _ : state) feed.publish(s, 1, t);
}
BENCHMARK(BM_OverlayFeedPublish);

void BM_OverlayTimerTickConnected(benchmark::State& state) {
    char pattern[] = "/tmp/kirvo-ofeed-bench-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    kirvo::platform::UniqueFd listener;
    kirvo::platform::listenUnix(directory + "/overlay.sock", ::geteuid(), listener);
    kirvo::ExternalOverlayFeed feed;
    kirvo::ExternalOverlayLink link(directory, ::geteuid());
    const kirvo::plugin::HostInfo info{48000.0, 17, std::vector<std::string>(17, "Ch")};
    const auto hostInfo = [&] { return info; };
    const auto s = seventeenChannels();
    const auto t = step();
    feed.publish(s, 1, t);
    link.service(feed, true, 1, hostInfo);
    kirvo::platform::UniqueFd host = kirvo::platform::acceptConnection(listener.get());
    char buffer[16384];
    for (auto _ : state) {
        feed.publish(s, 1, t);
        link.service(feed, true, 1, hostInfo);
        while (::recv(host.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {}
    }
    state.counters["connected"] = link.connected() ? 1 : 0;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_OverlayTimerTickConnected)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
