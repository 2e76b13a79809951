// Command latency of a real room-warden process with every connection busy: the bench starts the
// service on a private temporary directory, then runs 16 publishers (one master and 15 stems in four
// groups, each uploading 120 packets a second with transport runs, timecode, host positions and a
// clock run, and heartbeating once a second at a phase of its own) and 16 readers cycling the read
// words (stem reads on every stem in turn, group reads on "Drums", history and timeline reads on the
// master). After the run it prints, per command word and for the upload replies, the reply latency
// seen by the clients (send to last byte: p50, p99, max), and the service process's CPU share from
// /proc/<pid>/stat.
// A service built with -DKIRVO_MUTEX_HOLD_TIMING=ON also reports, at exit, how long each kind of
// work held the room mutex; the bench prints that table too.
// Run it long enough that the service's periodic recovery saves fall inside the measured time.
//   kirvo_bench_warden_room_load [--seconds S (65)] [--warden-cpus LIST] [--channels N (2)]
//                                [--reads-per-second R (60)] [--warden PATH]
// --warden defaults to $KIRVO_ROOM_WARDEN_PATH, else to the room-warden of the bench's build tree.
// --warden-cpus pins the service alone (e.g. "6,7" or "6-7"); the clients keep the bench's own CPUs.
// Exit 0 when every reply was well-formed and the service stopped with 0 on SIGTERM.

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "room/RerovevRoomAuthority.h"
#include "tools/RoomFeedUpload.h"
#include "tools/RoomToolSocket.h"

namespace {
using namespace kirvo;
using Clock = std::chrono::steady_clock;

constexpr int numPublishers = 16;
constexpr int packetsPerSecond = 120;
constexpr double sampleRate = 48000.0;
constexpr int framesPerPacket = 48000 / packetsPerSecond;
constexpr int numReaders = 16;
constexpr int readFrames = 2048;
constexpr auto warmUp = std::chrono::seconds(2);
// Publishers upload on this long after the measured time, so that a read sent just before its end
// never meets groups that shrink as their members leave.
constexpr auto publishersOutlast = std::chrono::milliseconds(500);
const char* const groupNames[] = {"Drums", "Bass", "Keys", "Vox"};

// The build places room-warden at a fixed place relative to the bench (KIRVO_ROOM_WARDEN_FROM_BENCH),
// so the path comes from the bench's own location rather than from the folder the tree was built in.
std::string defaultWarden() {
    if (const char* named = std::getenv("KIRVO_ROOM_WARDEN_PATH"); named != nullptr && *named != '\0') return named;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return KIRVO_ROOM_WARDEN_FROM_BENCH;
    return (self.parent_path() / KIRVO_ROOM_WARDEN_FROM_BENCH).lexically_normal().string();
}

struct Options {
    double seconds = 65.0;
    std::string wardenCpus;
    int channels = 2;
    int readsPerSecond = 60;
    std::string warden = defaultWarden();
};

std::string publisherId(int p) {
    return "src:p" + std::to_string(p);
}
// Publisher 0 is the master ("Mix"); the stems 1..15 fall into the four groups in turn.
std::string stemOf(int p) {
    return p == 0 ? "Mix" : groupNames[(p - 1) % 4];
}

struct Latencies {
    std::mutex mutex;
    std::map<std::string, std::vector<double>> us; // per command word
    std::map<std::string, std::uint64_t> errors;   // "ERR …" replies per word (well-formed, not served)
    std::map<std::string, std::uint64_t> broken;   // no reply, or a malformed one
    std::map<std::string, std::string> firstError; // the first "ERR …" line per word
    std::atomic<bool> measuring{false};

    void merge(std::map<std::string, std::vector<double>>& local, std::map<std::string, std::uint64_t>& err,
               std::map<std::string, std::uint64_t>& bad, std::map<std::string, std::string>& text) {
        std::lock_guard lock(mutex);
        for (auto& [word, t] : text) firstError.emplace(word, t);
        for (auto& [word, v] : local) us[word].insert(us[word].end(), v.begin(), v.end());
        for (auto& [word, k] : err) errors[word] += k;
        for (auto& [word, k] : bad) broken[word] += k;
    }
};

/// One client's samples, merged into the shared table at the end.
struct Recorder {
    Latencies& out;
    std::map<std::string, std::vector<double>> us;
    std::map<std::string, std::uint64_t> errors, broken;
    std::map<std::string, std::string> firstError;

    /// Times one well-formed reply while measuring, counting an "ERR …" reply against its word.
    void add(const std::string& word, Clock::time_point t0, Clock::time_point t1, const std::string& reply) {
        if (!out.measuring.load(std::memory_order_relaxed)) return;
        us[word].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (reply.starts_with("ERR")) {
            ++errors[word];
            firstError.emplace(word, reply);
        }
    }
    ~Recorder() { out.merge(us, errors, broken, firstError); }
};

/// Sends `line` and takes the whole reply (a line, and the payload a "DATA"/"STATE" line counts).
/// Returns the reply line; empty when the exchange broke.
std::string roundTrip(tools::RoomToolSocket& socket, const std::string& bytes, std::string* payload = nullptr) {
    std::string line;
    if (!socket.send(bytes) || !socket.readLine(line) || line.empty()) return {};
    std::size_t n = 0;
    if (tools::payloadBytes(line, n)) {
        std::string body;
        if (!socket.readBytes(n, body)) return {};
        if (payload) *payload = std::move(body);
    }
    return line;
}

void publisher(const Options& o, const std::string& dir, int p, Clock::time_point start, Clock::time_point stop,
               Latencies& out) {
    Recorder rec{out, {}, {}, {}, {}};
    tools::RoomToolSocket socket;
    std::string error;
    if (!socket.connect(dir, error) ||
        roundTrip(socket, tools::feedRegistration(publisherId(p), p == 0 ? "M" : "S", stemOf(p), "room1", sampleRate,
                                                  o.channels)) != "OK") {
        ++rec.broken["R"];
        return;
    }
    const tools::FeedTiming timing{true, "25:0:0:0", true, true};
    AnalysisSnapshot s = tools::feedSnapshot(sampleRate, o.channels);
    s.generation = 1;
    s.requestedFrames = s.actualFrames = framesPerPacket;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / packetsPerSecond);
    auto due = start + p * period / numPublishers; // spread the publishers over one period
    // Each publisher beats at a phase of its own within the second, as publishers started at different
    // times do. Beating all together would time "H" only in one burst, behind every other publisher's
    // beat and the master's upload that follows the whole second.
    const auto beatPeriod = std::chrono::nanoseconds(1'000'000'000);
    auto nextBeat = start + beatPeriod + p * beatPeriod / numPublishers;
    for (std::int64_t i = 0; due < stop; ++i, due += period) {
        std::this_thread::sleep_until(due);
        s.sampleStart = i * framesPerPacket;
        s.sampleEnd = s.sampleStart + framesPerPacket;
        tools::feedTone(s, -20.0 - p, 100.0 + 50.0 * p, 0);
        const std::string upload = tools::feedUpload(timing, s);
        const auto t0 = Clock::now();
        const std::string reply = roundTrip(socket, upload);
        rec.add("B", t0, Clock::now(), reply);
        if (reply.empty()) {
            ++rec.broken["B"];
            return;
        }
        if (Clock::now() >= nextBeat) {
            nextBeat += std::chrono::seconds(1);
            const auto h0 = Clock::now();
            const std::string beat = roundTrip(socket, "H\n");
            rec.add("H", h0, Clock::now(), beat);
            if (beat.empty()) ++rec.broken["H"];
        }
    }
}

/// The session serial a JSON reply names ("sessionSerial":N or "sessionSerial":"N"); empty if none.
std::string sessionSerial(const std::string& json) {
    const std::string key = "\"sessionSerial\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return {};
    std::size_t i = at + key.size();
    if (i < json.size() && json[i] == '"') ++i;
    std::size_t end = i;
    while (end < json.size() && json[end] >= '0' && json[end] <= '9') ++end;
    return json.substr(i, end - i);
}

void reader(const Options& o, const std::string& dir, int r, const std::string& groupId, Clock::time_point start,
            Clock::time_point stop, Latencies& out) {
    Recorder rec{out, {}, {}, {}, {}};
    tools::RoomToolSocket socket;
    std::string error;
    if (!socket.connect(dir, error)) {
        ++rec.broken["connect"];
        return;
    }
    const std::string master = publisherId(0);
    std::string masterSerial = "1";
    std::map<std::string, std::string> stemSerial;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / o.readsPerSecond);
    auto due = start + warmUp / 2 + r * period / numReaders;
    for (int i = r; due < stop; ++i, due += period) {
        std::this_thread::sleep_until(due);
        const std::string stem = publisherId(1 + (i / 13) % (numPublishers - 1));
        const std::string stemSer = stemSerial.count(stem) ? stemSerial[stem] : "1";
        const std::string frames = std::to_string(readFrames);
        std::string word, line;
        switch (i % 13) {
        case 0:
            word = "L", line = "L";
            break;
        case 1:
            word = "M", line = "M";
            break;
        case 2:
            word = "LOUDNESS", line = "LOUDNESS\t" + stem;
            break;
        case 3:
            word = "LOUDNESS G", line = "LOUDNESS\tG\t" + groupId;
            break;
        case 4:
            word = "RMS", line = "RMS\tS\t" + stem;
            break;
        case 5:
            word = "LOUDNESS_RADAR", line = "LOUDNESS_RADAR\tS\t" + stem + "\t" + stemSer + "\t-";
            break;
        case 6:
            word = "J", line = "J\t" + master + "\t-\t64";
            break;
        case 7:
            word = "V", line = "V\t" + master + "\t" + masterSerial + "\t60";
            break;
        case 8:
            word = "W", line = "W\t" + master + "\t" + masterSerial + "\t-\t64";
            break;
        case 9:
            word = "W10", line = "W10\tM\t" + master + "\t" + masterSerial + "\t-\t64";
            break;
        case 10:
            word = "D", line = "D\t" + master + "\t" + masterSerial;
            break;
        case 11:
            word = "E", line = "E\t" + stem + "\t" + frames + "\tC";
            break;
        default:
            word = "F", line = "F\t" + groupId + "\t" + frames + "\tT\tC";
            break;
        }
        std::string payload;
        const auto t0 = Clock::now();
        const std::string reply = roundTrip(socket, line + "\n", &payload);
        rec.add(word, t0, Clock::now(), reply);
        if (reply.empty()) {
            ++rec.broken[word];
            return;
        }
        // The JSON replies carry the session serials the history reads need.
        const std::string serial = sessionSerial(reply.starts_with("{") ? reply : payload);
        if (!serial.empty() && word == "M") masterSerial = serial;
        if (!serial.empty() && word == "LOUDNESS") stemSerial[stem] = serial;
    }
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

/// User plus system CPU time of `pid` in seconds; negative when it cannot be read.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')'); // the command name may hold spaces
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3, utime field 14, stime field 15.
    for (int field = 3; field <= 15 && fields >> f; ++field) {
        if (field == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
        if (field == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// "6,7" or "6-7" or "2-3,6" into a CPU set; false on anything else.
bool cpuList(const std::string& text, cpu_set_t& set) {
    CPU_ZERO(&set);
    std::istringstream in(text);
    std::string part;
    bool any = false;
    while (std::getline(in, part, ',')) {
        char* end = nullptr;
        const long first = std::strtol(part.c_str(), &end, 10);
        long last = first;
        if (end == part.c_str()) return false;
        if (*end == '-') {
            const char* from = end + 1;
            last = std::strtol(from, &end, 10);
            if (end == from) return false;
        }
        if (*end != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) return false;
        for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), &set);
        any = true;
    }
    return any;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--seconds")
            o.seconds = std::atof(v);
        else if (a == "--warden-cpus")
            o.wardenCpus = v;
        else if (a == "--channels")
            o.channels = std::atoi(v);
        else if (a == "--reads-per-second")
            o.readsPerSecond = std::atoi(v);
        else if (a == "--warden")
            o.warden = v;
        else
            return false;
    }
    cpu_set_t unused;
    return o.seconds > 0.0 && o.channels >= 1 && o.channels <= 32 && o.readsPerSecond >= 1 &&
           o.readsPerSecond <= 1000 && (o.wardenCpus.empty() || cpuList(o.wardenCpus, unused));
}

/// Starts the service on `dir` with its stderr on `errorFd` and waits until its socket answers; -1 on
/// failure.
pid_t startWarden(const Options& o, const std::string& dir, int errorFd) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (errorFd >= 0) ::dup2(errorFd, STDERR_FILENO);
        cpu_set_t set;
        if (!o.wardenCpus.empty() && cpuList(o.wardenCpus, set)) ::sched_setaffinity(0, sizeof set, &set);
        ::execl(o.warden.c_str(), o.warden.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        std::perror("exec room-warden");
        ::_exit(127);
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        tools::RoomToolSocket probe;
        std::string error;
        if (probe.connect(dir, error) && roundTrip(probe, "C\n").starts_with("CAP")) return pid;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

/// Prints the service's mutex holds (only a build configured with -DKIRVO_MUTEX_HOLD_TIMING=ON
/// reports them, at exit) and passes on anything else it wrote to stderr.
void printHolds(int errorFd) {
    std::string text;
    char buffer[4096];
    ::lseek(errorFd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(errorFd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    std::string holds;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("KIRVO-HOLD\t")) {
            std::fprintf(stderr, "room-warden: %s\n", line.c_str());
            continue;
        }
        std::vector<std::string> f;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (f.size() != 6) continue;
        if (lines++ == 0)
            std::printf("authorityMutex holds over the whole run (longest first)\n%-17s %8s %9s %9s %9s\n", "holder",
                        "count", "max us", "mean us", ">= 2 ms");
        std::printf("%-17s %8s %9s %9s %9s\n", f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str());
    }
    if (lines == 0)
        std::printf("authorityMutex holds: not timed (configure with -DKIRVO_MUTEX_HOLD_TIMING=ON to see them)\n");
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: kirvo_bench_warden_room_load [--seconds S] [--warden-cpus LIST] [--channels N]\n"
                   "       [--reads-per-second R] [--warden PATH]\n",
                   stderr);
        return 64;
    }
    char pattern[] = "/tmp/kirvo-room-load-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string dir = pattern;
    char errorPattern[] = "/tmp/kirvo-room-load-err-XXXXXX";
    const int errorFd = ::mkstemp(errorPattern);
    if (errorFd >= 0) ::unlink(errorPattern); // the descriptor keeps it for the service and for us
    const pid_t pid = startWarden(o, dir, errorFd);
    if (pid < 0) {
        std::fprintf(stderr, "room-warden did not start: %s\n", o.warden.c_str());
        std::filesystem::remove_all(dir);
        return 2;
    }

    RerovevRoomAuthority::Group group;
    group.roomId = "room1";
    group.name = groupNames[0];
    group.sampleRate = sampleRate;
    group.labels = tools::feedSnapshot(sampleRate, o.channels).labels;
    const std::string groupId = groupIdentifier(group);

    Latencies latencies;
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    const auto measureFrom = start + warmUp;
    const auto measureTo =
        measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    std::vector<std::thread> clients;
    for (int p = 0; p < numPublishers; ++p)
        clients.emplace_back(publisher, std::cref(o), dir, p, start, measureTo + publishersOutlast,
                             std::ref(latencies));
    for (int r = 0; r < numReaders; ++r)
        clients.emplace_back(reader, std::cref(o), dir, r, groupId, start, measureTo, std::ref(latencies));

    std::this_thread::sleep_until(measureFrom);
    const double cpuFrom = cpuSeconds(pid);
    const auto wallFrom = Clock::now();
    latencies.measuring.store(true);
    std::this_thread::sleep_until(measureTo);
    latencies.measuring.store(false);
    const double cpuTo = cpuSeconds(pid);
    const auto wallTo = Clock::now();
    for (auto& t : clients) t.join();

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool stoppedClean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::filesystem::remove_all(dir);

    const double wall = std::chrono::duration<double>(wallTo - wallFrom).count();
    std::printf("room-warden%s%s: %d publishers x %d packets/s of %d frames (%d ch), %d readers x %d reads/s, "
                "%.1f s measured\n",
                o.wardenCpus.empty() ? "" : " on CPUs ", o.wardenCpus.c_str(), numPublishers, packetsPerSecond,
                framesPerPacket, o.channels, numReaders, o.readsPerSecond, wall);
    std::printf("service CPU %.1f %% of one core; stopped on SIGTERM with %s\n",
                cpuFrom < 0 || cpuTo < 0 ? -1.0 : 100.0 * (cpuTo - cpuFrom) / wall,
                stoppedClean ? "exit 0" : "a failure");
    std::printf("%-15s %8s %6s %6s %9s %9s %9s\n", "word", "count", "ERR", "broken", "p50 us", "p99 us", "max us");
    std::uint64_t brokenTotal = 0;
    for (auto& [word, v] : latencies.us) {
        std::sort(v.begin(), v.end());
        std::printf("%-15s %8zu %6llu %6llu %9.1f %9.1f %9.1f\n", word == "B" ? "B (upload)" : word.c_str(), v.size(),
                    static_cast<unsigned long long>(latencies.errors[word]),
                    static_cast<unsigned long long>(latencies.broken[word]), percentile(v, 0.50), percentile(v, 0.99),
                    v.empty() ? 0.0 : v.back());
    }
    if (errorFd >= 0) {
        printHolds(errorFd);
        ::close(errorFd);
    }
    for (const auto& [word, text] : latencies.firstError)
        std::printf("%s first refused: %s\n", word.c_str(), text.c_str());
    for (const auto& [word, k] : latencies.broken) {
        brokenTotal += k;
        if (k != 0 && !latencies.us.count(word))
            std::printf("%-15s broken %llu\n", word.c_str(), (unsigned long long)k);
    }
    return brokenTotal == 0 && stoppedClean ? 0 : 1;
}
