// Load figures of room-warden at the room's limits: 16 publishers (one master, two stem groups)
// uploading 120 packets a second each, plus 16 readers asking 60 times a second each for the room
// list, roles, reset serials and PCM windows (2,048 frames, plain, timed and summed over a group;
// a 60 Hz poller needs 800 new frames). The service runs in this process so that the share of the
// time its mutex was held can be read. Runs once with stereo and once with 16-channel publishers and
// prints, per command word, the reply latency percentiles seen by the clients (send to last byte).
//   kirvo_bench_warden_load [measured seconds per run, default 5] [channel counts, default 2 16]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WardenClient.h"
#include "room/RerovevRoomAuthority.h"
#include "warden/WardenService.h"
#include "warden/platform/StopSignal.h"
#include "wire/AnalysisWire.h"

namespace {
using namespace kirvo;
using Clock = std::chrono::steady_clock;

constexpr int numPublishers = 16;
constexpr int packetsPerSecond = 120;
// 48000 / 120 = 400 frames, with no remainder, so the packets of one second carry exactly one
// second of audio.
constexpr int framesPerPacket = 48000 / packetsPerSecond;
constexpr int numReaders = 16;
constexpr int readsPerSecond = 60;
// Spans a little over five packets of 400 frames, so each window read is put together from several
// uploads.
constexpr int readFrames = 2048;
// Readers start halfway through, when each publisher has had 500 ms to send about 24,000 frames,
// far more than one window needs.
constexpr auto warmUp = std::chrono::milliseconds(1000);
// Publishers upload on this long after the measured time, so that a read sent just before its end
// never meets a source that has already left.
constexpr auto publishersOutlast = std::chrono::milliseconds(500);

std::vector<std::string> channelLabels(int channels) {
    std::vector<std::string> labels;
    for (int c = 1; c <= channels; ++c) labels.push_back("C" + std::to_string(c));
    return labels;
}

std::string joined(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& l : labels) out += (out.empty() ? "" : ",") + l;
    return out;
}

std::string publisherId(int p) {
    return "src:p" + std::to_string(p);
}
// Publisher 0 is the master; the others form the groups "Drums" (odd) and "Bass" (even).
std::string stemOf(int p) {
    // Gives eight "Drums" publishers (1 to 15) and seven "Bass" ones (2 to 14). Publisher 0 also
    // gets "Bass" as its name, but registers with the master role.
    return p % 2 == 1 ? "Drums" : "Bass";
}

std::string encodedPacket(const std::vector<std::string>& labels, std::int64_t start) {
    AnalysisSnapshot s;
    s.generation = 1;
    s.sampleRate = 48000.0;
    s.labels = labels;
    s.channels = static_cast<std::int32_t>(labels.size());
    s.requestedFrames = s.actualFrames = framesPerPacket;
    s.sampleStart = start;
    s.sampleEnd = start + framesPerPacket;
    s.ready = true;
    s.availability.assign(labels.size(), 1);
    s.samples.resize(labels.size() * framesPerPacket);
    // A cheap repeating ramp from 0 to 0.996, so the samples stay below full scale.
    for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = 0.001f * static_cast<float>(i % 997);
    // The size must be asked for with the same last argument as the encoding below, since the
    // buffer is made to fit exactly.
    std::string bytes(static_cast<std::size_t>(AnalysisWire::packetSize(s, false)), '\0');
    AnalysisWire::encodePacket(s, reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), false);
    return bytes;
}

// Shared by all client threads. Each gathers its latencies in a map of its own and merges them
// once at the end, so the lock does not disturb the timing; only failures are entered at once.
struct Latencies {
    std::mutex mutex;
    std::map<std::string, std::vector<double>> us; // per command word
    std::map<std::string, std::uint64_t> refused;  // per command word
    std::atomic<std::uint64_t> failures{0};

    void fail(const std::string& word) {
        failures.fetch_add(1);
        std::lock_guard lock(mutex);
        ++refused[word];
    }
    void merge(std::map<std::string, std::vector<double>>& local) {
        std::lock_guard lock(mutex);
        for (auto& [word, v] : local) us[word].insert(us[word].end(), v.begin(), v.end());
    }
};

// One reply: a line, and for "DATA\t<n>..." the n bytes after it. False on a missing or ERR reply.
bool takeReply(test::Client& c) {
    const auto line = c.line();
    if (!line || line->starts_with("ERR")) return false;
    if (!line->starts_with("DATA\t")) return true;
    // Parsing starts behind "DATA" and its tab and stops at the first character that is no digit,
    // so further fields on the line do no harm: "DATA", tab, 4096, tab and more gives 4096.
    const std::size_t n = std::strtoull(line->c_str() + 5, nullptr, 10);
    // The payload has to be read to its end, or the next call to line() would take PCM bytes for a
    // reply.
    return c.bytes(n).has_value();
}

// Registers one source, then uploads packets at a fixed rate until stop, each answered before the
// next is sent. A refused registration ends the thread, as uploads without it would measure
// nothing useful.
void publisher(const std::string& socket, int p, const std::vector<std::string>& labels, Clock::time_point start,
               Clock::time_point stop, const std::atomic<bool>& measuring, Latencies& out) {
    test::Client c(socket);
    const std::string role = p == 0 ? "M" : "S";
    if (c.ask("R\t" + publisherId(p) + "\t" + role + "\t" + stemOf(p) + "\troom1\t48000\t" + joined(labels) + "\t1") !=
        "OK") {
        out.fail("R");
        return;
    }
    std::map<std::string, std::vector<double>> local;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / packetsPerSecond);
    // Publisher 8 starts 8 * 8.33 ms / 16 = 4.17 ms late, half a period. Due times advance from
    // this start and not from the last reply, so after a slow reply the thread catches up instead
    // of lowering the load.
    auto due = start + p * period / numPublishers; // spread the publishers over one period
    for (std::int64_t i = 0; due < stop; ++i, due += period) {
        std::this_thread::sleep_until(due);
        const std::int64_t first = i * framesPerPacket;
        // Built before the clock is read, so encoding does not count as latency.
        const std::string packet = encodedPacket(labels, first);
        const std::string upload = "B\t" + std::to_string(packet.size()) + "\t" + std::to_string(first) + "\t" +
                                   std::to_string(first + framesPerPacket) + "\n" + packet;
        const auto t0 = Clock::now();
        c.send(upload);
        const auto reply = c.line();
        const auto t1 = Clock::now();
        if (reply != "OK") out.fail("B");
        // Latencies are kept only while measuring is set, but failures count over the whole run,
        // warm-up included.
        if (measuring.load()) local["B"].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // At 120 packets a second this sends ten "H" requests a second per publisher, on the same
        // connection.
        if (i % 12 == 0) {
            const auto h0 = Clock::now();
            if (c.ask("H") != "OK") out.fail("H");
            const auto h1 = Clock::now();
            if (measuring.load()) local["H"].push_back(std::chrono::duration<double, std::micro>(h1 - h0).count());
        }
    }
    out.merge(local);
}

void reader(const std::string& socket, int r, const std::string& groupId, Clock::time_point start,
            Clock::time_point stop, const std::atomic<bool>& measuring, Latencies& out) {
    test::Client c(socket);
    std::map<std::string, std::vector<double>> local;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / readsPerSecond);
    auto due = start + warmUp / 2 + r * period / numReaders;
    // Starting at r puts the readers at different places in the command cycle, so they do not all
    // send the same command at once. Each reader sends each of the six commands ten times a
    // second.
    for (int i = r; due < stop; ++i, due += period) {
        std::this_thread::sleep_until(due);
        // The remainder by 15 plus 1 gives publishers 1 to 15, so the master is left out.
        const std::string stem = publisherId(1 + i % (numPublishers - 1));
        std::string word, line;
        switch (i % 6) {
        case 0:
            word = "L", line = "L";
            break;
        case 1:
            word = "P", line = "P\t" + stem;
            break;
        case 2:
            word = "T", line = "T\t" + stem;
            break;
        case 3:
            word = "S", line = "S\t" + stem + "\t" + std::to_string(readFrames);
            break;
        case 4:
            word = "E", line = "E\t" + stem + "\t" + std::to_string(readFrames) + "\tC";
            break;
        default:
            word = "G", line = "G\t" + groupId + "\t" + std::to_string(readFrames);
            break;
        }
        const auto t0 = Clock::now();
        // A failed send skips the wait for a reply. Otherwise the time runs until the last payload
        // byte has arrived.
        const bool ok = c.send(line + "\n") && takeReply(c);
        const auto t1 = Clock::now();
        if (!ok) out.fail(word);
        if (measuring.load()) local[word].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    out.merge(local);
}

// Needs ascending input and rounds the rank down: for five values, 0.99 * 4 = 3.96 picks index 3,
// the second largest. The empty case must return first, because size() - 1 would wrap around.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// One run; false when the service did not start or a reply was refused.
bool run(int channels, double seconds) {
    // Declared before the service, so the directory is removed only after the service has been
    // destroyed.
    test::TempDir dir;
    // A stop request is not tied to one service object, and each run ends by making one. Without
    // this the next run could stop at once.
    platform::clearStopRequest();
    WardenService service;
    WardenOptions options;
    options.privateDir = dir.path();
    if (service.start(options) != WardenExit::Stopped) {
        std::fprintf(stderr, "room-warden did not start\n");
        return false;
    }
    // run() holds its thread until the stop request, so it gets one of its own.
    std::thread serving([&] { service.run(); });

    const auto labels = channelLabels(channels);
    // Room, name, rate and labels must be the same as in the "R" line of the odd publishers, as
    // the readers use the id worked out from them to ask for the group sum.
    RerovevRoomAuthority::Group drums;
    drums.roomId = "room1";
    drums.name = "Drums";
    drums.sampleRate = 48000.0;
    drums.labels = labels;
    const std::string groupId = groupIdentifier(drums);

    Latencies latencies;
    std::atomic<bool> measuring{false};
    // The 50 ms give the client threads time to be created before the first packet is due.
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    const auto measureFrom = start + warmUp;
    const auto measureTo =
        measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> clients;
    // Publishers get a later stop time than readers. std::thread copies its arguments, so the flag
    // and the results are passed by std::ref and std::cref to be shared, and must outlive the
    // joins below.
    for (int p = 0; p < numPublishers; ++p)
        clients.emplace_back(publisher, service.socketPath(), p, labels, start, measureTo + publishersOutlast,
                             std::cref(measuring), std::ref(latencies));
    for (int r = 0; r < numReaders; ++r)
        clients.emplace_back(reader, service.socketPath(), r, groupId, start, measureTo, std::cref(measuring),
                             std::ref(latencies));

    std::this_thread::sleep_until(measureFrom);
    // The counter is read at both ends of the measured time and only the difference is used, so
    // warm-up does not count.
    const std::int64_t busyFrom = service.state().authorityMutex.busyNs();
    const auto wallFrom = Clock::now();
    measuring.store(true);
    std::this_thread::sleep_until(measureTo);
    measuring.store(false);
    const std::int64_t busyTo = service.state().authorityMutex.busyNs();
    const auto wallTo = Clock::now();
    // Clients finish before the service is asked to stop, so none of them loses its connection
    // midway. After the joins the results can be read without the lock.
    for (auto& t : clients) t.join();
    platform::requestStop();
    serving.join();

    // Uses the time that really passed, as a sleep may end late. A mutex held for 0.5 s out of 5 s
    // prints as 10 %.
    const double wallNs = std::chrono::duration<double, std::nano>(wallTo - wallFrom).count();
    std::printf(
        "\n%d channels: %d publishers x %d packets/s of %d frames, %d readers x %d requests/s, %.1f s measured\n",
        channels, numPublishers, packetsPerSecond, framesPerPacket, numReaders, readsPerSecond, seconds);
    std::printf("service mutex busy %.1f %%, refused or missing replies %llu\n",
                100.0 * static_cast<double>(busyTo - busyFrom) / wallNs,
                static_cast<unsigned long long>(latencies.failures.load()));
    std::printf("%-5s %8s %8s %10s %10s %10s\n", "word", "count", "refused", "p50 us", "p99 us", "max us");
    // Only words with a measured latency get a row. A refused "R" has none, and shows up in the
    // total above instead.
    for (auto& [word, v] : latencies.us) {
        std::sort(v.begin(), v.end());
        std::printf("%-5s %8zu %8llu %10.1f %10.1f %10.1f\n", word.c_str(), v.size(),
                    static_cast<unsigned long long>(latencies.refused[word]), percentile(v, 0.50), percentile(v, 0.99),
                    v.empty() ? 0.0 : v.back());
    }
    return latencies.failures.load() == 0;
}

} // namespace

int main(int argc, char** argv) {
    // atof gives 0 for text that is no number, so such an argument, like zero or a negative one,
    // falls back to 5 seconds.
    const double seconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 5.0;
    std::vector<int> channelCounts;
    for (int a = 2; a < argc; ++a) channelCounts.push_back(std::atoi(argv[a]));
    if (channelCounts.empty()) channelCounts = {2, 16};
    bool ok = true;
    // run() stands left of the && so that the remaining channel counts are still measured after
    // one has failed; the exit code is then 1.
    for (const int channels : channelCounts) ok = run(channels, seconds) && ok;
    return ok ? 0 : 1;
}
