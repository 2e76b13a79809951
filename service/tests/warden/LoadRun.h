#pragma once
// A room under load: reader connections doing "L" reads while one publisher uploads packets at a
// steady rate. Shared by the load test (replies well-formed, service up) and the load bench
// (latency figures).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PacketMaker.h"
#include "WardenHarness.h"

namespace kirvo::test {

struct LoadResult {
    std::uint64_t reads = 0;
    std::uint64_t malformedReads = 0;
    std::uint64_t uploads = 0;
    std::uint64_t refusedUploads = 0;  ///< replies other than "OK"
    std::vector<double> readLatencyUs; ///< one per read, unsorted
};

/** Runs `readers` reader connections and one publisher ("src:load", master) sending
    `packetsPerSecond` packets of 48 kHz stereo for `seconds`. */
inline LoadResult runLoad(const std::string& socket, int readers, int packetsPerSecond, double seconds) {
    using Clock = std::chrono::steady_clock;
    LoadResult result;
    std::mutex resultMutex;
    std::atomic<bool> publishing{true};
    std::atomic<int> readersReady{0};

    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            Client c(socket);
            std::vector<double> latencies;
            std::uint64_t reads = 0, malformed = 0;
            readersReady.fetch_add(1);
            while (publishing.load()) {
                const auto t0 = Clock::now();
                const auto reply = c.ask("L");
                const auto t1 = Clock::now();
                ++reads;
                if (!reply || !reply->starts_with("{\"masterId\":\"") || !reply->ends_with("]}")) {
                    ++malformed;
                    if (!reply) break;
                }
                latencies.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            std::lock_guard lock(resultMutex);
            result.reads += reads;
            result.malformedReads += malformed;
            result.readLatencyUs.insert(result.readLatencyUs.end(), latencies.begin(), latencies.end());
        });
    }
    while (readersReady.load() < readers) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Client publisher(socket);
    if (publisher.ask(registrationLine("src:load", "M")) == "OK") {
        const int framesPerPacket = 48000 / packetsPerSecond;
        const auto period = std::chrono::nanoseconds(1'000'000'000 / packetsPerSecond);
        const int total = static_cast<int>(seconds * packetsPerSecond);
        auto due = Clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(due);
            due += period;
            const std::string packet = makePacket(std::int64_t{i} * framesPerPacket, framesPerPacket);
            publisher.send(packetUpload(packet));
            const auto reply = publisher.line();
            ++result.uploads;
            if (reply != "OK") ++result.refusedUploads;
            if (!reply) break;
            // A publisher that only uploads would age out after 3 s; it beats as the plug-in does.
            if (i % 12 == 0 && publisher.ask("H") != "OK") ++result.refusedUploads;
        }
    }
    publishing.store(false);
    for (auto& t : threads) t.join();
    return result;
}

} // namespace kirvo::test
