// The application against the user's real room directory: it starts the room service at launch
// and lets it go at quit (in the room-host mode too, which shows only its window), its
// "kirvo-connect" scheme answers the page from the room, and its native input meters the room's
// master. The master is published with the service's own tools (kirvo-room-feed, kirvo-room-ask).

#include "AppRun.h"
#include "WaitUntil.h"
#include "X11Windows.h"
#include "json/JsonValue.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;

const char kMaster[] = "src:a";
/// Each look at the room starts a process: not more often than this.
constexpr auto kLook = 20ms;

std::string roomDirectory() {
    return "/tmp/kirvo-connect-" + std::to_string(::getuid());
}

std::string roomTool(const std::string& name) {
    return pathFromEnvironment("KIRVO_ROOM_TOOLS_DIR") + "/" + name;
}

/// A process this test started, its standard output in a file; ended with SIGTERM when dropped.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0 || exited()) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    /// Reaps the process when it has ended; its status is kept.
    bool exited() {
        if (pid_ <= 0 || status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        status_ = status;
        return true;
    }
    /// Runs argv to its end.
    static int run(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
        Child child(argv, outPath);
        if (!child.started()) return -1;
        int status = 0;
        ::waitpid(std::exchange(child.pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

/// Whether the room service of the directory answers `line` without an error.
bool roomAnswers(const std::string& line, const std::string& directory = roomDirectory()) {
    return Child::run({roomTool("kirvo-room-ask"), directory, line}) == 0;
}

/// Whether no room service serves the directory (kirvo-room-ask finds none to ask: status 2).
bool roomGone() {
    return Child::run({roomTool("kirvo-room-ask"), roomDirectory(), "L"}) == 2;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string roomWarden() {
    return (std::filesystem::path(meterExe()).parent_path() / "room-warden").string();
}

/// The master's tone: a 997 Hz sine at -20 dBFS peak in both channels of 48 kHz stereo.
std::vector<std::string> masterFeed(const std::string& directory) {
    return {roomTool("kirvo-room-feed"), directory, "--id", kMaster, "--role", "M", "--level", "-20", "--hold", "0"};
}

/// The momentary loudness a local meter core measures on the master's tone, fed as fast as a
/// private room takes it.
std::optional<double> referenceMomentary(const std::string& folder) {
    const std::string directory = folder + "/room";
    std::filesystem::create_directory(directory);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    Child service({roomWarden(), directory});
    if (!waitUntil([&directory] { return roomAnswers("L", directory); }, 10s, kLook)) return std::nullopt;
    auto argv = masterFeed(directory);
    argv.insert(argv.end(), {"--seconds", "3", "--fast", "--reference"});
    const std::string printed = folder + "/reference.txt";
    if (Child::run(argv, printed) != 0) return std::nullopt;
    std::smatch found;
    const std::string text = readText(printed);
    if (!std::regex_search(text, found, std::regex("reference i=\\S+ m=(\\S+)"))) return std::nullopt;
    return std::stod(found[1]);
}

struct FeedAnswer {
    double status = 0;
    std::string head;
    std::string sourceId;
};

struct RoomRunFixture : testing::Test {
    void SetUp() override {
        if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
        // A service an earlier run started lets go about 2 s after its application quit.
        if (!waitUntil([] { return roomGone(); }, 15s, kLook))
            GTEST_SKIP() << "a room service this test did not start keeps serving " << roomDirectory();
    }
    std::string out() const { return folder.path + "/out"; }
    AppRunResult runScript(const std::string& name) {
        AppRunOptions options;
        options.args = {"--selftest-script", appTestsDir() + "/scripts/" + name, "--selftest-out", out()};
        return runApp(options);
    }
    /// The answers room-feed.js recorded, after checking the header fields of each.
    std::vector<FeedAnswer> feedAnswers() {
        std::vector<FeedAnswer> answers;
        const auto json = JsonValue::parse(readText(out() + "/room-feed.json"));
        if (!json || !json->array()) return answers;
        for (const auto& r : *json->array()) {
            const std::string* length = r.findString("contentLength");
            const std::string* head = r.findString("head");
            const std::string* sourceId = r.findString("sourceId");
            EXPECT_EQ(*r.findString("contentType"), "application/octet-stream");
            EXPECT_EQ(*r.findString("cacheControl"), "no-store");
            EXPECT_EQ(length ? *length : "", std::to_string(static_cast<long>(r.find("bytes")->number().value_or(-1))));
            answers.push_back({r.find("status")->number().value_or(0), head ? *head : "", sourceId ? *sourceId : ""});
        }
        return answers;
    }
    TempFolder folder;
};

TEST_F(RoomRunFixture, TheApplicationStartsTheRoomServiceWhichEndsAfterItQuits) {
    const std::string script = folder.path + "/launched.js";
    std::ofstream(script) << "window.webkit.messageHandlers.kirvo.postMessage({ type: 'log', msg: 'launched' });\n";
    AppRunOptions options;
    options.args = {"--selftest-script", script, "--selftest-out", out()};
    bool answered = false;
    options.when = {{"launched", [&answered](pid_t started) {
                         answered = waitUntil([] { return roomAnswers("L"); }, 3s, kLook);
                         signalDescendants(started, "kirvo-meter", SIGTERM);
                     }}};
    const auto run = runApp(options);
    const auto quit = std::chrono::steady_clock::now();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(answered);
    EXPECT_TRUE(waitUntil([] { return roomGone(); }, 15s, kLook));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count();
    RecordProperty("serviceEndedAfterQuitSeconds", std::to_string(seconds));
}

TEST_F(RoomRunFixture, TheRoomHostModeShowsOneWindowKeepsTheRoomServiceAndEndsOnSigterm) {
    AppRunOptions options;
    options.args = {"--connect-room-host"};
    std::optional<std::vector<XWindowSeen>> windows;
    bool answered = false;
    int webProcesses = -1;
    // The mode prints nothing: the look starts with the run.
    options.when = {{"", [&](pid_t started) {
                         std::vector<pid_t> app;
                         waitUntil([&] { return !(app = descendantsNamed(started, "kirvo-meter")).empty(); }, 10s,
                                   kLook);
                         if (app.empty()) return;
                         waitUntil(
                             [&] {
                                 windows = windowsNamed(app[0], "KIRVO Meter Room Host");
                                 return windows && !windows->empty();
                             },
                             10s, kLook);
                         answered = waitUntil([] { return roomAnswers("L"); }, 5s, kLook);
                         webProcesses = static_cast<int>(descendantsNamed(started, "WebKit").size());
                         signalDescendants(started, "kirvo-meter", SIGTERM);
                     }}};
    const auto run = runApp(options);
    const auto quit = std::chrono::steady_clock::now();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_EQ((*windows)[0].width, 490u);
    EXPECT_EQ((*windows)[0].height, 216u);
    EXPECT_EQ(webProcesses, 0);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(waitUntil([] { return roomGone(); }, 15s, kLook));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count();
    RecordProperty("serviceEndedAfterQuitSeconds", std::to_string(seconds));
}

TEST_F(RoomRunFixture, WithoutAMasterTheFeedAnswersUnavailableNotFoundAndBadRequest) {
    const auto run = runScript("room-feed.js");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto answers = feedAnswers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].status, 503); // loudness.json of the master
    EXPECT_EQ(answers[1].status, 404); // host "analysis"
    EXPECT_EQ(answers[2].status, 400); // delay "05"
    EXPECT_EQ(answers[3].status, 503); // analysis-4096.bin of the master
}

TEST_F(RoomRunFixture, AMasterIsReadThroughTheFeedAndMeteredByTheNativeInput) {
    const auto reference = referenceMomentary(folder.path);
    ASSERT_TRUE(reference);
    Child service({roomWarden(), roomDirectory()});
    ASSERT_TRUE(waitUntil([] { return roomAnswers("L"); }, 10s, kLook));
    // In real time, longer than both runs take; ended with the test.
    auto argv = masterFeed(roomDirectory());
    argv.insert(argv.end(), {"--seconds", "600"});
    Child feed(argv);
    ASSERT_TRUE(waitUntil([] { return roomAnswers(std::string("S\t") + kMaster + "\t4096"); }, 10s, kLook));

    const auto reads = runScript("room-feed.js");
    EXPECT_EQ(reads.status, 0) << reads.out << reads.err;
    const auto answers = feedAnswers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].sourceId, kMaster);
    EXPECT_EQ(answers[1].status, 404);
    EXPECT_EQ(answers[2].status, 400);
    EXPECT_EQ(answers[3].status, 200);
    EXPECT_EQ(answers[3].head, "KRAV");

    const auto metered = runScript("room-master.js");
    EXPECT_EQ(metered.status, 0) << metered.out << metered.err;
    const auto report = JsonValue::parse(readText(out() + "/room-master.json"));
    ASSERT_TRUE(report) << metered.out;
    EXPECT_EQ(*report->findString("status"), "online");
    const auto momentary = report->find("m")->number();
    ASSERT_TRUE(momentary);
    EXPECT_NEAR(*momentary, *reference, 0.5);
}

} // namespace
} // namespace kirvo::test
