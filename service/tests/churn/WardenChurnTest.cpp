// The service under publisher churn, in process: publishers connect under new ids, report a bus
// layout, upload and beat, then vanish (close the connection) or stop beating and close only after
// the room dropped them, while one stem stays and readers read every kind of reply about live and
// gone ids. After each round the room must come back to the one live stem: no per-source timing,
// layout, relay record or meter of a gone id left, and resident memory no higher than after the
// first round. Every reply must be well-formed, and the service must stop on SIGTERM.
// KIRVO_CHURN_SECONDS sets the churn time of each of the two rounds: 1.5 s by default, enough for a
// relay record or a map entry left by each gone id to show; a silent publisher needs 3 s more to
// leave, so a round takes that long whatever the setting.

#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../warden/WardenClient.h"
#include "master_services/MasterProgrammeServices.h"
#include "tools/RoomFeedUpload.h"
#include "tools/RoomToolSocket.h"
#include "warden/WardenService.h"
#include "warden/platform/StopSignal.h"

namespace kirvo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double rate = 48000.0;
constexpr int channels = 8; // a bus layout needs 8, 10 or 14 channels
constexpr int packetFrames = 400;
constexpr int lanes = 4;                    // publishers churning at once
constexpr int minPerLane = 3;               // publishers per lane and round, however slow the machine
constexpr int maxSilent = 6;                // silent publishers still registered at once
constexpr std::uint64_t rssNoise = 4 << 20; // allocator noise between two quiet points
const char* const stems[] = {"Drums", "Bass", "Keys"};
const std::string liveId = "src:keep";

double churnSeconds() {
    const char* text = std::getenv("KIRVO_CHURN_SECONDS");
    const double seconds = text ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 1.5;
}

/// VmRSS of this process in bytes after returning freed heap pages to the system.
std::uint64_t residentBytes() {
    ::malloc_trim(0);
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

/// A reply line the protocol can give: a JSON object, "ERR <word>", or one of the plain replies.
bool wellFormed(const std::string& line) {
    if (line.starts_with("{")) return line.ends_with("}");
    if (line.starts_with("ERR ")) {
        if (line.size() == 4) return false;
        for (std::size_t i = 4; i < line.size(); ++i)
            if (!(line[i] >= 'a' && line[i] <= 'z') && line[i] != '-') return false;
        return true;
    }
    return line == "OK" || line.starts_with("FORMAT\t") || line.starts_with("DATA\t") || line.starts_with("STATE\t");
}

struct Tally {
    std::atomic<int> replies{0};
    std::atomic<int> malformed{0};
    std::mutex mutex;
    std::string firstMalformed;

    /// Sends `bytes`, reads the reply line and any payload it counts. False when the connection
    /// broke or the reply was malformed.
    bool exchange(tools::RoomToolSocket& socket, const std::string& bytes) {
        const std::string what = bytes.substr(0, std::min<std::size_t>(bytes.find_first_of("\t\n"), 24));
        std::string reply;
        if (!socket.send(bytes) || !socket.readLine(reply)) {
            bad(what + " -> no reply");
            return false;
        }
        replies.fetch_add(1);
        std::size_t n = 0;
        std::string payload;
        if (!wellFormed(reply) || (tools::payloadBytes(reply, n) && !socket.readBytes(n, payload))) {
            bad(what + " -> " + reply.substr(0, 80));
            return false;
        }
        return true;
    }
    bool ask(tools::RoomToolSocket& socket, const std::string& line) { return exchange(socket, line + "\n"); }

    void bad(const std::string& what) {
        malformed.fetch_add(1);
        std::lock_guard lock(mutex);
        if (firstMalformed.empty()) firstMalformed = what;
    }
};

/// Ids that have been used, for the readers to ask about.
struct Ids {
    std::mutex mutex;
    std::vector<std::string> all{liveId};
    void add(const std::string& id) {
        std::lock_guard lock(mutex);
        all.push_back(id);
    }
    /// Mostly one of the newest ids, now and then an old one.
    std::string pick(unsigned n) {
        std::lock_guard lock(mutex);
        const std::size_t size = all.size();
        return n % 5 == 0 ? all[n % size] : all[size - 1 - n % std::min<std::size_t>(size, 8)];
    }
};

std::string groupIdOf(const std::string& stem) {
    RerovevRoomAuthority::Group g;
    g.roomId = "room1";
    g.name = stem;
    g.sampleRate = rate;
    g.labels = tools::feedSnapshot(rate, channels).labels;
    return groupIdentifier(g);
}

/// One publisher connection: registers, reports its bus layout, uploads a tone with transport,
/// timecode, host positions and a clock run, and beats.
class Publisher {
public:
    Publisher(const std::string& dir, const std::string& id, const std::string& role, const std::string& stem,
              Tally& tally)
        : tally_(tally), snapshot_(tools::feedSnapshot(rate, channels)) {
        std::string error;
        ok_ = socket_.connect(dir, error) &&
              tally_.exchange(socket_, tools::feedRegistration(id, role, stem, "room1", rate, channels)) &&
              tally_.ask(socket_, "FORMATSTATE\t" + id + "\t8\t0\t1\t0\t0\t-");
        snapshot_.generation = 1;
        snapshot_.requestedFrames = snapshot_.actualFrames = packetFrames;
    }
    /// Uploads `packets` packets about 8 ms apart, beating with every tenth; false once an exchange
    /// broke.
    bool upload(int packets) {
        static const tools::FeedTiming timing{true, "25:0:0:0", true, true};
        for (int i = 0; i < packets && ok_; ++i) {
            snapshot_.sampleStart = next_;
            snapshot_.sampleEnd = next_ + packetFrames;
            next_ += packetFrames;
            tools::feedTone(snapshot_, -20.0, 1000.0, 0);
            ok_ = tally_.exchange(socket_, tools::feedUpload(timing, snapshot_));
            if (ok_ && i % 10 == 9) ok_ = tally_.ask(socket_, "H");
            std::this_thread::sleep_for(8ms);
        }
        return ok_;
    }

private:
    Tally& tally_;
    tools::RoomToolSocket socket_;
    AnalysisSnapshot snapshot_;
    std::int64_t next_ = 0;
    bool ok_ = false;
};

/// What the room holds per source, read under the service mutex.
struct RoomContents {
    std::set<std::string> sources, groups, timecode, transport, layouts, stemMeters, groupMeters;
    std::vector<std::string> relayRecords; ///< gone ids that still have a relay record or reset floor
};

class ChurnRoom {
public:
    explicit ChurnRoom(const std::string& dir) {
        RerovevMasterProgramme::Limits limits; // small history rings: each master churns a new one
        limits.ingester = CapacityOptions{4096, 1024, 1024, 1024, kMaxPayloadBytes};
        auto services = std::make_unique<MasterProgrammeServices>(limits);
        services_ = services.get();
        service_ = std::make_unique<WardenService>(std::move(services));
        WardenOptions options;
        options.privateDir = dir;
        platform::clearStopRequest();
        started_ = service_->start(options) == WardenExit::Stopped && platform::installStopHandler();
        if (started_) serving_ = std::thread([this] { exit_ = service_->run(); });
    }
    ~ChurnRoom() {
        if (serving_.joinable()) {
            platform::requestStop();
            serving_.join();
        }
        platform::clearStopRequest();
    }
    bool started() const { return started_; }

    RoomContents contents(const std::vector<std::string>& goneIds) {
        RoomContents c;
        RoomState& state = service_->state();
        std::lock_guard lock(state.authorityMutex);
        for (const auto& s : state.authority.sources()) c.sources.insert(s.id);
        for (const auto& g : state.authority.groups()) c.groups.insert(g.id);
        for (const auto& [id, _] : state.sourceTimecode) c.timecode.insert(id);
        for (const auto& [id, _] : state.lastMasterTransport) c.transport.insert(id);
        for (const auto& [id, _] : state.sourceLayouts) c.layouts.insert(id);
        for (const auto& [id, _] : services_->stemMeters()) c.stemMeters.insert(id);
        for (const auto& [id, _] : services_->groupMeters()) c.groupMeters.insert(id);
        for (const auto& id : goneIds)
            if (state.sharedPCM.record(id) || state.sharedPCM.resetFloor(id)) c.relayRecords.push_back(id);
        return c;
    }

    /// SIGTERM to this process, as the service would get it; the exit status of the service.
    int terminate() {
        ::kill(::getpid(), SIGTERM);
        serving_.join();
        return static_cast<int>(exit_);
    }

private:
    MasterProgrammeServices* services_ = nullptr;
    std::unique_ptr<WardenService> service_;
    std::thread serving_;
    WardenExit exit_ = WardenExit::Usage;
    bool started_ = false;
};

struct Churn {
    std::string dir;
    Tally tally;
    Ids ids;
    std::atomic<int> silent{0};
    std::atomic<int> churned{0};
    std::mutex parkedMutex;
    std::vector<std::pair<std::string, std::unique_ptr<Publisher>>> parked; // silent, closed once dropped

    /// One lane until `until`, and for at least `minPerLane` publishers: lane 0 churns masters (long enough to be
    /// elected after the hold-off), the others stems of the three groups. Every other publisher leaves by closing its
    /// connection; the rest stop beating and stay connected until the room has dropped them.
    void lane(int n, Clock::time_point until) {
        for (int round = 0; Clock::now() < until || round < minPerLane; ++round) {
            const std::string id =
                "src:c" + std::to_string(n) + "-" + std::to_string(round) + "-" + std::to_string(churned.fetch_add(1));
            ids.add(id);
            auto p = std::make_unique<Publisher>(dir, id, n == 0 ? "M" : "S", n == 0 ? "Mix" : stems[n % 3], tally);
            if (!p->upload(n == 0 ? 150 : 30)) return;
            if (round % 2 == 1 && silent.load() < maxSilent) {
                silent.fetch_add(1);
                std::lock_guard lock(parkedMutex);
                parked.emplace_back(id, std::move(p));
            }
        }
    }
    /// Closes the silent publishers the room has dropped (no longer among `sources`); true when none
    /// is left.
    bool closeDropped(const std::set<std::string>& sources) {
        std::lock_guard lock(parkedMutex);
        const auto before = parked.size();
        std::erase_if(parked, [&](const auto& e) { return !sources.contains(e.first); });
        silent.fetch_sub(static_cast<int>(before - parked.size()));
        return parked.empty();
    }
    /// A reader cycling the read words over live and gone ids until `stop`.
    void reader(int n, const std::atomic<bool>& stop) {
        tools::RoomToolSocket socket;
        std::string error;
        if (!socket.connect(dir, error)) {
            tally.bad("reader could not connect");
            return;
        }
        for (unsigned i = static_cast<unsigned>(n); !stop.load(); ++i) {
            const std::string id = ids.pick(i);
            const std::string group = groupIdOf(stems[i % 3]);
            std::string line;
            switch (i % 8) {
            case 0:
                line = "L";
                break;
            case 1:
                line = "M";
                break;
            case 2:
                line = "LOUDNESS\t" + id;
                break;
            case 3:
                line = "LOUDNESS\tG\t" + group;
                break;
            case 4:
                line = "RMS\tS\t" + id;
                break;
            case 5:
                line = "E\t" + id + "\t2048\tC";
                break;
            case 6:
                line = "FORMATGET\t" + id;
                break;
            default:
                line = "F\t" + group + "\t2048\tT\tC";
                break;
            }
            if (!tally.ask(socket, line)) return;
            std::this_thread::sleep_for(3ms);
        }
    }
};

std::vector<std::string> goneIds(Ids& ids) {
    std::lock_guard lock(ids.mutex);
    return {ids.all.begin() + 1, ids.all.end()};
}

TEST(WardenChurn, GoneSourcesLeaveNothingBehindAndTheServiceStillStops) {
    // One arena and a fixed mmap threshold: freed blocks go back to the system instead of staying
    // resident in per-thread arenas, so the resident figure shows what is still allocated.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    char pattern[] = "/tmp/kwchXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};

    ChurnRoom room(dir);
    ASSERT_TRUE(room.started());
    Churn churn;
    churn.dir = dir;

    // The one source that stays: a stem of its own group, uploading and beating throughout.
    std::atomic<bool> stop{false};
    std::thread keeper([&] {
        Publisher keep(dir, liveId, "S", "Keep", churn.tally);
        while (!stop.load() && keep.upload(10)) {}
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) readers.emplace_back([&, r] { churn.reader(r, stop); });

    RoomContents seen; // every per-source entry the churn made, to show it reached each map
    std::uint64_t firstRoundRss = 0;
    for (int round = 0; round < 2; ++round) {
        const auto until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(churnSeconds()));
        std::vector<std::thread> laneThreads;
        std::atomic<int> running{lanes};
        for (int n = 0; n < lanes; ++n)
            laneThreads.emplace_back([&, n] {
                churn.lane(n, until);
                running.fetch_sub(1);
            });
        while (running.load() > 0) {
            const RoomContents now = room.contents({});
            seen.timecode.insert(now.timecode.begin(), now.timecode.end());
            seen.transport.insert(now.transport.begin(), now.transport.end());
            seen.layouts.insert(now.layouts.begin(), now.layouts.end());
            seen.stemMeters.insert(now.stemMeters.begin(), now.stemMeters.end());
            seen.groupMeters.insert(now.groupMeters.begin(), now.groupMeters.end());
            churn.closeDropped(now.sources);
            std::this_thread::sleep_for(50ms);
        }
        for (auto& t : laneThreads) t.join();
        SCOPED_TRACE("round " + std::to_string(round));
        // The silent publishers leave 3 s after their last word, however late the machine runs them.
        EXPECT_TRUE(
            test::waitUntil([&] { return churn.closeDropped(room.contents({}).sources); }, test::kHangBound, 50ms))
            << "a silent publisher was never dropped";

        // The room settles on the one live stem: housekeeping runs every 100 ms and the readers'
        // layout reads prune the layouts.
        const std::vector<std::string> gone = goneIds(churn.ids);
        const std::set<std::string> live{liveId};
        RoomContents c;
        test::waitUntil(
            [&] {
                c = room.contents(gone);
                return c.sources == live && c.timecode == live && c.transport.empty() && c.layouts == live &&
                       c.stemMeters == live && c.groupMeters.size() <= 1 && c.relayRecords.empty();
            },
            test::kHangBound, 50ms);
        EXPECT_EQ(c.sources, live);
        EXPECT_EQ(c.timecode, live);
        EXPECT_TRUE(c.transport.empty());
        EXPECT_EQ(c.layouts, live);
        EXPECT_EQ(c.stemMeters, live);
        for (const auto& g : c.groupMeters) EXPECT_TRUE(c.groups.count(g)) << g;
        EXPECT_LE(c.groupMeters.size(), 1u);
        EXPECT_TRUE(c.relayRecords.empty()) << c.relayRecords.front();

        const std::uint64_t rss = residentBytes();
        if (round == 0) {
            firstRoundRss = rss;
            continue;
        }
#if defined(__SANITIZE_ADDRESS__) // the sanitizer keeps freed memory in its quarantine
        (void)firstRoundRss;
#else
        EXPECT_LE(rss, firstRoundRss + rssNoise) << "resident memory grew from " << firstRoundRss;
#endif
    }
    stop.store(true);
    keeper.join();
    for (auto& t : readers) t.join();

    // The churn reached every per-source map, and made many sources come and go.
    EXPECT_GE(churn.churned.load(), 2 * lanes * minPerLane);
    EXPECT_GE(seen.timecode.size(), 3u);
    EXPECT_GE(seen.transport.size(), 1u) << "no churning master was ever elected";
    EXPECT_GE(seen.layouts.size(), 3u);
    EXPECT_GE(seen.stemMeters.size(), 3u);
    EXPECT_GE(seen.groupMeters.size(), 2u);
    EXPECT_EQ(churn.tally.malformed.load(), 0) << churn.tally.firstMalformed;
    EXPECT_GT(churn.tally.replies.load(), 100);

    EXPECT_EQ(room.terminate(), 0);
}

} // namespace
} // namespace kirvo
