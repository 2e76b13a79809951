// A day-long master programme in process: the bench feeds the room's master 864,000 hops of 100 ms
// (24 hours at 48 kHz stereo, one hop per upload, with transport runs, timecode, host positions and
// a clock run, and a locate of the host's playhead every few hops so that the transport journal holds
// tens of thousands of spans) as fast as the machine meters them, with the service's full history
// limits. Then it runs one of each heavy operation: the recovery save, "Q", "W10V" with "ALL", "J",
// "W10A", "HEALPLAN" and "HEALAPPLY", and the save, export and reads once more with the heal in
// force. It prints how long each held the service mutex (the mutex's own held-time counter; nothing
// else runs, so the difference over a call is its holds), the resident memory next to the sizes the
// history limits imply, and the recovery file's size.
//   kirvo_bench_warden_soak [--hops N (864000)] [--locate-every N (15)] [--rate 48000|8000]
// Exit 0 when every operation answered as expected.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ProgrammeRoom.h"
#include "SocketExchange.h"
#include "owner/ByteBudget.h"
#include "owner/ProgrammeOwner.h"
#include "tools/RoomFeedUpload.h"
#include "warden/WireText.h"

namespace {
using namespace kirvo;
using namespace kirvo::programme_testing;
using Clock = std::chrono::steady_clock;

constexpr double holdTargetMs = 100.0;     // recovery save, export and every read
constexpr double healHoldTargetMs = 300.0; // the publishers' time-out
const std::string masterId = "src:soak";

struct Options {
    std::int64_t hops = 864'000;
    std::int64_t locateEvery = 15;
    /// 8,000 Hz keeps every row count and size of a day-long programme at a sixth of the metering.
    double sampleRate = 48000.0;
    std::int32_t hopFrames() const { return static_cast<std::int32_t>(sampleRate / 10.0); }
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::int64_t v = std::atoll(argv[i + 1]);
        if (a == "--hops")
            o.hops = v;
        else if (a == "--locate-every")
            o.locateEvery = v;
        else if (a == "--rate")
            o.sampleRate = static_cast<double>(v);
        else
            return false;
    }
    return argc % 2 == 1 && o.hops >= 100 && o.hops <= 864'000 && o.locateEvery >= 1 &&
           (o.sampleRate == 8000.0 || o.sampleRate == 48000.0);
}

/// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
std::uint64_t statusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
    return 0;
}

/// A fresh private directory for the recovery file, removed with everything in it.
struct PrivateDirectory {
    std::string path;
    PrivateDirectory() {
        char pattern[] = "/tmp/kirvo-soak-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~PrivateDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Soak {
    ProgrammeRoom room{RerovevMasterProgramme::Limits{}};
    Client* master = nullptr;
    bool ok = true;

    /// The master beats before each operation: one that stays silent for 3 s leaves the room.
    void beat() { ok = master->send("H\n") == "OK\n" && ok; }

    std::int64_t busyNs() { return room.state.authorityMutex.busyNs(); }

    /// Prints one operation: its holds of the mutex in all, its wall time and what it answered.
    void row(const std::string& name, double holdMs, double wallMs, double targetMs, const std::string& answer,
             bool answered) {
        const bool met = holdMs < targetMs;
        std::printf("%-26s %10.2f %10.2f %7.0f %-4s %s\n", name.c_str(), holdMs, wallMs, targetMs, met ? "met" : "MISS",
                    answer.c_str());
        ok = ok && answered;
    }

    /// Runs a socket handler of the read frame and prints its row; `expect` is the head's start.
    void indexed(const std::string& name, const std::vector<std::string>& fields, const std::string& expect) {
        beat();
        const std::int64_t before = busyNs();
        const auto t0 = Clock::now();
        const Reply r = exchange(
            [&](int socket) { return room.services.serveIndexed(room.state, socket, fields, {}, {}, {}); }, 60);
        const double wall = msSince(t0);
        const double hold = static_cast<double>(busyNs() - before) / 1e6;
        row(name, hold, wall, holdTargetMs,
            r.head.substr(0, 40) + " (" + std::to_string(r.head.size() + 1 + r.payload.size()) + " B)",
            r.head.starts_with(expect));
    }

    void recoverySave(const std::string& name) {
        beat();
        const std::int64_t before = busyNs();
        const auto t0 = Clock::now();
        room.services.saveRecovery(room.state);
        const double wall = msSince(t0);
        std::error_code error;
        const auto size = std::filesystem::file_size(room.state.recoveryPath, error);
        row(name, static_cast<double>(busyNs() - before) / 1e6, wall, holdTargetMs,
            error ? "no file" : "file " + std::to_string(size) + " B", !error);
    }

    /// "HEALPLAN" or "HEALAPPLY" of the timecode window [first, end) seconds: both holds apart.
    void heal(bool apply, double firstSeconds, double endSeconds) {
        RerovevMasterProgramme& p = room.programme();
        const std::vector<std::string> fields{apply ? "HEALAPPLY" : "HEALPLAN",
                                              "M",
                                              masterId,
                                              decimalText(p.view.sessionSerial),
                                              room.state.resetAuthorityEpoch,
                                              decimalText(static_cast<std::uint64_t>(p.view.generation)),
                                              decimalText(p.ingester ? p.ingester->revision() : 0),
                                              std::to_string(static_cast<std::uint64_t>(firstSeconds * 25.0)),
                                              std::to_string(static_cast<std::uint64_t>(endSeconds * 25.0)),
                                              "25:0:0:0:-",
                                              decimalText(p.activeHeal ? p.activeHeal->selection.revision() : 1)};
        beat();
        const std::int64_t before = busyNs();
        std::int64_t between = before;
        const auto t0 = Clock::now();
        Clock::time_point planned = t0;
        room.services.betweenHealHolds = [&] {
            between = busyNs();
            planned = Clock::now();
        };
        // The master beats meanwhile, as a real publisher does from its own thread (microseconds each).
        std::atomic<bool> done{false};
        std::thread beater([&] {
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                master->send("H\n");
            }
        });
        const std::string reply = room.services.healPlanReply(room.state, fields, apply, {});
        done.store(true);
        beater.join();
        room.services.betweenHealHolds = nullptr;
        const bool good = reply.find("\"planStatus\":\"Ok\"") != std::string::npos;
        const std::string status = good ? "Ok" : reply.substr(0, 200);
        const std::string word = fields[0];
        row(word + " copy hold", static_cast<double>(between - before) / 1e6,
            std::chrono::duration<double, std::milli>(planned - t0).count(), healHoldTargetMs,
            status + (good ? ", planned without the lock" : ""), good);
        if (apply)
            row(word + " commit hold", static_cast<double>(busyNs() - between) / 1e6,
                std::chrono::duration<double, std::milli>(Clock::now() - planned).count(), healHoldTargetMs,
                reply.find("\"committed\":true") != std::string::npos ? "committed" : "not committed", good);
    }

    /// The reads a reader of the master runs, over the 600 s window from `windowFirst` seconds.
    void reads(const std::string& suffix, double windowFirst) {
        RerovevMasterProgramme& p = room.programme();
        const std::string serial = decimalText(p.view.sessionSerial);
        const std::string first = std::to_string(static_cast<std::int64_t>(windowFirst));
        const std::string end = std::to_string(static_cast<std::int64_t>(windowFirst) + 600);
        indexed("W10V ALL" + suffix,
                {"W10V", "M", masterId, serial, room.state.resetAuthorityEpoch, "TC", first, end, "ALL"}, "DATA");
        indexed("J 256" + suffix, {"J", masterId, "-", "256"}, "DATA");
        indexed("W10A live 1024" + suffix, {"W10A", "M", masterId, serial, "live", "-", "1024"}, "DATA");
    }
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: kirvo_bench_warden_soak [--hops N (100..864000)] [--locate-every N] [--rate 48000|8000]\n",
                   stderr);
        return 64;
    }
    PrivateDirectory dir;
    Soak soak;
    ProgrammeRoom& room = soak.room;
    room.state.clock = &RoomState::steadyNow;
    room.state.recoveryPath = dir.file("master-recovery.bin");
    const std::uint64_t rssEmpty = statusBytes("VmRSS");

    Client& master = room.connect();
    soak.master = &master;
    if (master.send(tools::feedRegistration(masterId, "M", "Mix", "room1", o.sampleRate, 2)) != "OK\n") {
        std::fputs("the master could not register\n", stderr);
        return 1;
    }
    // A 1 kHz tone repeats within a hop, so one hop's samples serve every hop.
    const std::int32_t hopFrames = o.hopFrames();
    AnalysisSnapshot s = tools::feedSnapshot(o.sampleRate, 2);
    s.generation = 1;
    s.requestedFrames = s.actualFrames = hopFrames;
    s.sampleStart = 0;
    s.sampleEnd = hopFrames;
    tools::feedTone(s, -20.0, 1000.0, 0);
    tools::FeedTiming timing{true, "25:0:0:0", true, true};

    std::int64_t longestUploadNs = 0, longestUploadHop = 0, slowUploads = 0, refused = 0;
    const std::int64_t busyFrom = soak.busyNs();
    const auto t0 = Clock::now();
    auto nextBeat = t0;
    std::int64_t hop = 0;
    for (; hop < o.hops; ++hop) {
        s.sampleStart = hop * hopFrames;
        s.sampleEnd = s.sampleStart + hopFrames;
        // A locate opens a transport span: the host's playhead jumps back one hop, and forward again
        // at the next, so host positions stay inside the one day that timecode can address (a hop
        // ending right at 24:00:00:00 would count as past it).
        if (hop != 0 && hop % o.locateEvery == 0)
            timing.hostOffset = timing.hostOffset == -hopFrames ? -2 * hopFrames : -hopFrames;
        const std::int64_t before = soak.busyNs();
        const std::string reply = master.send(tools::feedUpload(timing, s));
        const std::int64_t held = soak.busyNs() - before;
        if (held >= 10'000'000) ++slowUploads;
        if (held > longestUploadNs) {
            longestUploadNs = held;
            longestUploadHop = hop;
        }
        // Uploads do not count as beats: a master that only uploads leaves the room after 3 s.
        if (Clock::now() >= nextBeat) {
            nextBeat = Clock::now() + std::chrono::milliseconds(250);
            if (master.send("H\n") != "OK\n") ++refused;
        }
        if (reply != "OK\n") ++refused;
        if (refused != 0) {
            std::fprintf(stderr, "\nhop %lld refused: %s", static_cast<long long>(hop), reply.c_str());
            break;
        }
        if (hop % 86'400 == 86'399) {
            std::fprintf(stderr, "\r%lld of %lld hops", static_cast<long long>(hop + 1),
                         static_cast<long long>(o.hops));
            std::fflush(stderr);
        }
    }
    const double ingestSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::fputs("\n", stderr);
    const std::uint64_t rssIngested = statusBytes("VmRSS");
    RerovevMasterProgramme& p = room.programme();
    const RerovevMasterProgramme::HistoryState history = p.historyState();

    std::printf("master programme at %.0f Hz: %lld hops of 100 ms (%.1f h) ingested in %.1f s (%.0f x real time), "
                "%lld refused\n",
                o.sampleRate, static_cast<long long>(hop), static_cast<double>(hop) / 36000.0, ingestSeconds,
                static_cast<double>(hop) / 10.0 / ingestSeconds, static_cast<long long>(refused));
    if (refused != 0) return 1;
    std::printf("uploads: mutex held %.1f us per upload on average, longest %.2f ms (hop %lld), %lld held it "
                "10 ms or more\n",
                static_cast<double>(soak.busyNs() - busyFrom) / 1e3 / static_cast<double>(hop),
                static_cast<double>(longestUploadNs) / 1e6, static_cast<long long>(longestUploadHop),
                static_cast<long long>(slowUploads));
    std::printf("history: %llu hops retained, %llu evicted; %zu transport spans in the journal%s\n",
                static_cast<unsigned long long>(history.retainedHops),
                static_cast<unsigned long long>(history.evictedHops), p.journal ? p.journal->size() : 0,
                p.journal && !p.journal->complete() ? " (incomplete)" : "");

    std::printf("\n%-26s %10s %10s %7s %-4s %s\n", "operation", "held ms", "wall ms", "target", "", "answer");
    soak.recoverySave("recovery save");
    soak.indexed("Q", {"Q", masterId, "-"}, "STATE");
    const double programmeSeconds = static_cast<double>(o.hops) / 10.0;
    soak.reads("", programmeSeconds / 2.0);
    // Keeps the timecode window from the first tenth to nine tenths of the programme.
    soak.heal(false, programmeSeconds * 0.1, programmeSeconds * 0.9);
    soak.heal(true, programmeSeconds * 0.1, programmeSeconds * 0.9);
    soak.recoverySave("recovery save, healed");
    soak.indexed("Q, healed", {"Q", masterId, "-"}, "STATE");
    soak.reads(", healed", programmeSeconds / 2.0);
    const std::uint64_t rssAfter = statusBytes("VmRSS");

    std::uint64_t ringBytes = 0;
    owner::checkedRingBytes(RerovevMasterProgramme::Limits{}.ingester, ringBytes);
    std::printf("\nresident memory: %.1f MiB before the master, %.1f MiB after the ingest, %.1f MiB after the "
                "operations, peak %.1f MiB\n",
                mib(rssEmpty), mib(rssIngested), mib(rssAfter), mib(statusBytes("VmHWM")));
    std::printf("sizes the limits give: ingester rings %.1f MiB (864,000 hops x 192 B, 131,072 mappings x 104 B, "
                "65,536 losses x 176 B, 65,536 boundaries x 88 B; payload limit %.0f MiB)\n",
                mib(ringBytes), mib(kMaxPayloadBytes));
    if (p.historyOwner) {
        const owner::MemoryEstimate m = p.historyOwner->memory();
        std::printf("  history owner (clock history): resident %.1f MiB, query peak %.1f MiB, copy peak %.1f MiB\n",
                    mib(m.residentBytes), mib(m.queryPeakBytes), mib(m.copyPeakBytes));
    }
    std::printf("  timeline 86,400 rows x %zu B = %.1f MiB; transport journal 65,536 spans x %zu B = %.1f MiB\n",
                sizeof(RerovevMasterTimeline::Row), mib(86'400 * sizeof(RerovevMasterTimeline::Row)),
                sizeof(ProgrammeTransportSpan), mib(65'536 * sizeof(ProgrammeTransportSpan)));
    return soak.ok && refused == 0 ? 0 : 1;
}
