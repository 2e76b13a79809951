// The kirvo-meter executable run as a user would: each case starts it under its own
// `xvfb-run -a` with a script self-test (or a fixture page) and checks what it printed, the
// files it wrote and its exit status. Skipped where xvfb-run is missing.

#include "AppRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kirvo::test {
namespace {

// Bytes come back unchanged. A file that can't be opened gives an empty string, so a missing
// output shows up as a failed comparison in the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders first, so a test can name a nested path in its fresh folder. An
// existing file is replaced.
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary: it is closed at the end of this statement, so the text is written
    // out before the application starts.
    std::ofstream(path, std::ios::binary) << text;
}

// Script text put before each test's own code and into the storage test's page, so both send
// messages to the host through the same call.
const char kPost[] = "var post = function (b) { window.webkit.messageHandlers.kirvo.postMessage(b); };\n";

// gtest builds a new fixture for each test, so each test has its own folder and output path. The
// folder goes with the fixture, so files must be checked inside the test body.
struct AppRunFixture : testing::Test {
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running.
        if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    }
    /// Runs a script self-test with the script text given.
    AppRunResult runScript(const std::string& script, std::vector<std::string> extra = {},
                           std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        const std::string path = folder.path + "/script.js";
        // The function wrapper keeps the script's variables out of the page's global scope.
        // Whatever the host or page must find, such as kirvoPresent, a script therefore has to set
        // on window itself.
        writeFile(path, "(function () {\n" + std::string(kPost) + script + "\n})();\n");
        AppRunOptions options;
        options.args = {"--selftest-script", path, "--selftest-out", out()};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        // These entries are applied after runOnce has set its own grace, so a test can replace it
        // by naming the same variable.
        options.env = std::move(env);
        return runApp(options);
    }
    std::string out() const { return folder.path + "/out"; }
    TempFolder folder;
};

TEST_F(AppRunFixture, LogScriptPrintsExactlyItsTwoLinesAndLeavesNoHelperBehind) {
    AppRunOptions options;
    options.args = {"--selftest-script", appTestsDir() + "/scripts/log.js", "--selftest-out", out()};
    // The display outlives the application by a second. Without that, a helper left behind could
    // die with the display before the 50 ms sampling sees it.
    options.keepDisplay = true;
    const auto run = runApp(options);
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared, so an additional line of any kind on standard output fails the
    // test.
    EXPECT_EQ(run.out, "KIRVO-LOG {\"a\":2,\"type\":\"log\",\"z\":1}\n"
                       "KIRVO-SELFTEST {\"ok\":true,\"type\":\"selftest-script\"}\n");
    // The message after << is evaluated only when the check fails, that is when the list has an
    // entry, so front() is never called on an empty list.
    EXPECT_TRUE(run.leftover.empty()) << run.leftover.front();
    EXPECT_TRUE(std::filesystem::is_directory(out()));
}

// An error key fails the run even when its value is null: what counts is that it is there. The
// infinite 1 / 0 has no JSON form and must be printed as null.
TEST_F(AppRunFixture, ErrorNullFailsTheRun) {
    const auto run = runScript("post({ type: 'selftest-script', error: null, x: 1 / 0 });");
    EXPECT_EQ(run.status, 2) << run.err;
    // The script posts type, error, x, but the line has the keys in alphabetical order. The exact
    // comparisons in the other tests rely on that order as well.
    EXPECT_EQ(run.out, "KIRVO-SELFTEST {\"error\":null,\"type\":\"selftest-script\",\"x\":null}\n");
}

// With --seconds 0 the deadline rests on the grace, and the 4000 ms given here replace the 150000
// ms that runOnce sets. Otherwise this test would wait two and a half minutes.
TEST_F(AppRunFixture, NoAnswerEndsWithTheTimeoutLine) {
    // The script answers nothing, so the only line is the deadline's, however late the page loads.
    const auto run = runScript("", {"--seconds", "0"}, {{"KIRVO_SELFTEST_GRACE_MS", "4000"}});
    // Status 3 tells a missed deadline from an error the script reported itself, which ends with
    // 2.
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.out, "KIRVO-SELFTEST {\"error\":\"timeout\",\"type\":\"selftest-script\"}\n");
}

TEST_F(AppRunFixture, AnotherModesMessageIsLoggedAndIgnored) {
    // The host handles the page's messages in order, so the warning comes before the script's answer.
    const auto run = runScript("post({ type: 'selftest-analysis', pass: true });\n"
                               "post({ type: 'selftest-script', done: 1 });");
    // The foreign message says pass: true, yet it must neither end the run nor supply its result.
    // The status comes from the second message.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "KIRVO-LOG {\"level\":\"warn\",\"msg\":\"ignored selftest-analysis message: host is not in "
                       "--selftest-analysis mode\",\"type\":\"log\"}\n"
                       "KIRVO-SELFTEST {\"done\":1,\"type\":\"selftest-script\"}\n");
}

// Covers a plain file, two names that must be refused and a snapshot. The script answers when the
// scriptSnapshot event arrives, so the picture is finished before the run ends and the test reads
// it.
TEST_F(AppRunFixture, ScriptWritesFilesAndAPngSnapshot) {
    const auto run = runScript(R"(
        window.__kirvoNativeDispatch = function (event, payload) {
            if (event === 'scriptSnapshot') post({ type: 'selftest-script', token: payload.token, ok: payload.ok });
        };
        post({ type: 'selftest-script-file', name: 'a.txt', base64: btoa('hello') });
        post({ type: 'selftest-script-file', name: '../escape.txt', base64: btoa('x') });
        post({ type: 'selftest-script-file', name: '.hidden', base64: btoa('x') });
        document.body.style.background = 'rgb(200, 30, 30)';
        document.body.textContent = 'KIRVO Meter self-test';
        setTimeout(function () { post({ type: 'selftest-script-snapshot', name: 'shot.png', token: 't7' }); }, 200);
    )");
    EXPECT_EQ(run.status, 0) << run.err;
    // Two log lines are expected, matching the two refused names; the accepted file and the
    // snapshot leave none.
    EXPECT_EQ(linesWith(run.out, "KIRVO-LOG").size(), 2u) << run.out;
    // The token "t7" goes out with the snapshot request and must come back in its event, which
    // ties the answer to that request.
    EXPECT_EQ(linesWith(run.out, "KIRVO-SELFTEST"),
              std::vector<std::string>{"KIRVO-SELFTEST {\"ok\":true,\"token\":\"t7\",\"type\":\"selftest-script\"}"});
    EXPECT_EQ(readFile(out() + "/a.txt"), "hello");
    // The name "../escape.txt" taken from the output folder would land here, one level up.
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(out() + "/.hidden"));
    const std::string png = readFile(out() + "/shot.png");
    // The reads below reach byte 23 (offset 20 plus 3), so a shorter file must end the test before
    // the indexing.
    ASSERT_GT(png.size(), 24u);
    // A PNG file begins with these eight bytes. Its first chunk follows with a 4-byte length and a
    // 4-byte type, which puts the width at offset 16 and the height at 20.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Reads a big-endian 32-bit number. The cast to uint8_t comes first because char may be
    // signed, and a byte such as A0 would then spread its sign over the upper bits. Width 1440 is
    // stored as 00 00 05 A0: 5 * 256 + 160.
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 1440u); // the page's width
    EXPECT_EQ(be32(20), 900u);
}

TEST_F(AppRunFixture, PresentResizesTheContentAndServesItsFiles) {
    // Just this file is created. The second path in the list, deleted.wav, never exists, so it
    // must still get a name and an address while its fetch fails.
    writeFile(folder.path + "/media/a.wav", "RIFF-bytes");
    const std::string present = R"({"size":[1200,700],"files":[")" + folder.path + R"(/media/a.wav",")" + folder.path +
                                R"(/media/deleted.wav"],"k":true})";
    // settle polls the window size every 50 ms and gives up after 61 waits, about 3 s. It then
    // reports the size it has, so a resize that never happens shows as a wrong number rather than
    // a timeout. Each entry of files reaches the page as an address and a name.
    const auto run = runScript(R"(
        var settle = function (then, tries) {
            if ((window.innerWidth === 1200 && window.innerHeight === 700) || tries > 60) return then();
            setTimeout(function () { settle(then, tries + 1); }, 50);
        };
        var outcome = function (url) { return fetch(url).then(function () { return 'served'; }, function () { return 'failed'; }); };
        window.kirvoPresent = function (p) {
            var f = p.files;
            settle(function () {
                var size = [window.innerWidth, window.innerHeight];
                fetch(f[0][0]).then(function (r) {
                    return r.text().then(function (body) {
                        return { status: r.status, body: body, type: r.headers.get('Content-Type'),
                                 length: r.headers.get('Content-Length') };
                    });
                }).then(function (got) {
                    return outcome(f[1][0]).then(function (deleted) {
                        return outcome('kirvo-file://local/00000000-0000-4000-8000-000000000000/a.wav').then(function (unknown) {
                            post({ type: 'selftest-script', size: size, names: [f[0][1], f[1][1]], got: got,
                                   deleted: deleted, unknown: unknown, k: p.k });
                        });
                    });
                }, function (e) { post({ type: 'selftest-script', error: String(e) }); });
            }, 0);
        };
    )",
                               {"--present", present});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The length "10" is the byte count of "RIFF-bytes". The last fetch uses a well-formed address
    // that was never handed out, with the name of a file that was opened, so knowing a name must
    // not be enough.
    EXPECT_EQ(run.out, "KIRVO-SELFTEST {\"deleted\":\"failed\",\"got\":{\"body\":\"RIFF-bytes\","
                       "\"length\":\"10\",\"status\":200,\"type\":\"application/octet-stream\"},\"k\":true,"
                       "\"names\":[\"a.wav\",\"deleted.wav\"],\"size\":[1200,700],\"type\":\"selftest-script\","
                       "\"unknown\":\"failed\"}\n");
}

TEST_F(AppRunFixture, PageReachesItsOwnFilesAndTheOpenedOnesOnly) {
    // Beside an opened file: a named pipe (its open would wait for a writer for ever), a folder,
    // a socket and a device. Each of those fails at once; a file outside the resources folder is
    // out of reach by every route.
    writeFile(folder.path + "/opened.txt", "opened-bytes");
    // It lies in the same folder as the opened file but is not passed in --present, so being its
    // neighbour must not make it readable.
    writeFile(folder.path + "/outside.txt", "secret");
    ASSERT_EQ(::mkfifo((folder.path + "/pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.path + "/folder");
    // bind alone creates the socket's file; nothing listens on it. The descriptor stays open until
    // the run is over.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder.path + "/socket";
    // The size must be strictly smaller, since the copy below takes one byte more for the
    // terminating zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Joins the five paths as quoted JSON strings, with a comma before each but the first. Their
    // order decides the order of the last five outcomes.
    std::string files;
    for (const std::string& path : {folder.path + "/opened.txt", folder.path + "/pipe", folder.path + "/folder",
                                    socketPath, std::string("/dev/zero")})
        files += (files.empty() ? "\"" : ",\"") + path + "\"";
    // The first six requests are the page's own file and five routes to the outside file; the
    // opened paths follow. Each races a 20 s timer, far below the 150 s grace, so a read that
    // hangs is named in the result instead of ending the run by timeout.
    const auto run = runScript(R"(
        var outside = ')" + folder.path +
                                   R"(/outside.txt';
        // A hang bound only: a read that never ends is reported, not waited for.
        var outcome = function (request) {
            return Promise.race([
                request().then(function (body) { return 'read:' + body; }, function () { return 'failed'; }),
                new Promise(function (done) { setTimeout(function () { done('hung'); }, 20000); })
            ]);
        };
        var text = function (url) { return function () { return fetch(url).then(function (r) {
            return r.ok ? r.text() : Promise.reject(r.status); }); }; };
        var xhr = function (url) { return function () { return new Promise(function (done, fail) {
            var x = new XMLHttpRequest();
            x.open('GET', url);
            x.onload = function () { done(x.responseText); };
            x.onerror = fail;
            x.send();
        }); }; };
        window.kirvoPresent = function (p) {
            var requests = [
                text('ui/app.js'),
                text('file://' + outside), xhr('file://' + outside),
                text('kirvo-app://local' + outside), text('../../../../../../../../..' + outside),
                text('%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e' + outside)
            ].concat(p.files.map(function (f) { return text(f[0]); }));
            Promise.all(requests.map(outcome)).then(function (all) {
                all[0] = all[0].slice(0, 5) === 'read:' ? 'own' : all[0];
                post({ type: 'selftest-script', origin: location.origin, outcomes: all });
            });
        };
    )",
                               {"--present", "{\"files\":[" + files + "]}"});
    ::close(sock);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // There are eleven outcomes, in request order: "own", five failures for the outside file, the
    // opened file's text, then failures for the pipe, folder, socket and device.
    EXPECT_EQ(run.out, "KIRVO-SELFTEST {\"origin\":\"kirvo-app://local\",\"outcomes\":[\"own\",\"failed\",\"failed\","
                       "\"failed\",\"failed\",\"failed\",\"read:opened-bytes\",\"failed\",\"failed\",\"failed\","
                       "\"failed\"],\"type\":\"selftest-script\"}\n");
}

TEST_F(AppRunFixture, OpenedFileBeyond4GiBStreamsInBoundedMemory) {
    // A sparse file of 4 GiB and 5 bytes. Its answer comes with the whole length at once, and the
    // page reads a first stretch of it (reading all of it takes minutes) while the application
    // holds no more than a sliver: a file read whole would need its 4 GiB before the answer.
    const std::string path = folder.path + "/long.wav";
    // The cast comes before the shift because 4 << 30 doesn't fit a 32-bit int. The sum is
    // 4294967301, the length expected below; a length cut to 32 bits would come out as 5.
    const std::uint64_t size = (std::uint64_t(4) << 30) + 5;
    // Creates the empty file, which truncate needs to exist. truncate then sets the length without
    // writing any data, so the file takes next to no disk space.
    std::ofstream(path, std::ios::binary);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    // The page counts bytes as chunks arrive and cancels the stream once it has 32 MiB. Should the
    // stream end before that, stretch is false and the comparison fails.
    const auto run = runScript(R"(
        window.kirvoPresent = function (p) {
            fetch(p.files[0][0]).then(function (r) {
                var reader = r.body.getReader(), bytes = 0;
                var pump = function () {
                    return reader.read().then(function (step) {
                        if (step.done) return;
                        bytes += step.value.length;
                        if (bytes >= 32 * 1024 * 1024) return reader.cancel();
                        return pump();
                    });
                };
                return pump().then(function () {
                    post({ type: 'selftest-script', length: r.headers.get('Content-Length'),
                           stretch: bytes >= 32 * 1024 * 1024 });
                });
            }).catch(function (e) { post({ type: 'selftest-script', error: String(e) }); });
        };
    )",
                               {"--present", "{\"files\":[\"" + path + "\"]}"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "KIRVO-SELFTEST {\"length\":\"4294967301\",\"stretch\":true,\"type\":\"selftest-script\"}\n");
    // Zero means the process was never sampled. Without this check the upper bound below would
    // pass on no measurement at all.
    EXPECT_GT(run.peakResidentKiB, 0);
    // The bound is 1 GiB in KiB. The figure is the kernel's own high-water mark, so a peak between
    // two samples still counts.
    EXPECT_LT(run.peakResidentKiB, 1024 * 1024) << "the application held the file"; // it idles near 200 MiB
}

TEST_F(AppRunFixture, PageStorageSurvivesOrdinaryRunsOnly) {
    // A page that reports what it stored last time, stores again and says when it is done.
    const std::string resources = folder.path + "/resources";
    // This page stands in for the application's own. It logs the stored value before it overwrites
    // it, so a run's first log line tells what the previous run left behind.
    writeFile(resources + "/web/index.html",
              "<!DOCTYPE html><html><head><script>(function () {\n" + std::string(kPost) +
                  "post({ type: 'log', stored: localStorage.getItem('k') });\n"
                  "localStorage.setItem('k', 'v');\n"
                  "setTimeout(function () { post({ type: 'log', saved: true }); }, 1000);\n"
                  "})();</script></head><body></body></html>");
    // No self-test flag is given, so nothing in the page ends the run: runOnce sends SIGTERM when
    // the marker appears. Both calls use the same data and cache folders, which is how the second
    // can see what the first stored.
    const auto ordinary = [&] {
        AppRunOptions options;
        options.env = {{"KIRVO_RESOURCE_DIR", resources},
                       {"XDG_DATA_HOME", folder.path + "/data"},
                       {"XDG_CACHE_HOME", folder.path + "/cache"}};
        // This must match the log line as printed. The page sends it a second after setItem, so
        // the value has had that time to be saved before the signal.
        options.terminateWhen = "\"saved\":true";
        return runApp(options);
    };
    const auto first = ordinary();
    // Status 0 after SIGTERM means the application handled the signal and ended normally; a
    // process killed by it would give another status.
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(linesWith(first.out, "KIRVO-LOG").front(), "KIRVO-LOG {\"stored\":null,\"type\":\"log\"}");
    const auto second = ordinary();
    EXPECT_EQ(linesWith(second.out, "KIRVO-LOG").front(), "KIRVO-LOG {\"stored\":\"v\",\"type\":\"log\"}");
    // Shows that ordinary runs do write below XDG_DATA_HOME at this place. Otherwise the check for
    // its absence at the end would prove nothing.
    EXPECT_TRUE(std::filesystem::is_directory(folder.path + "/data/KIRVO/Meter"));

    // Self-test runs of the same page keep nothing, and write nothing under XDG_DATA_HOME.
    for (int run = 0; run < 2; ++run) {
        // The script waits 1200 ms, longer than the page's own 1000 ms timer, so the page has
        // stored its value well before the run ends. Both rounds share data2: anything kept by the
        // first would show as "v" in the second.
        const auto selfTest = runScript("setTimeout(function () { post({ type: 'selftest-script' }); }, 1200);", {},
                                        {{"KIRVO_RESOURCE_DIR", resources}, {"XDG_DATA_HOME", folder.path + "/data2"}});
        EXPECT_EQ(selfTest.status, 0) << selfTest.err;
        EXPECT_EQ(linesWith(selfTest.out, "KIRVO-LOG").front(), "KIRVO-LOG {\"stored\":null,\"type\":\"log\"}");
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/data2/KIRVO"));
}

TEST_F(AppRunFixture, FeedsAnswerWithNothingRunning) {
    AppRunOptions options;
    options.args = {"--selftest-script", appTestsDir() + "/scripts/feed.js", "--selftest-out", out()};
    const auto run = runApp(options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The script saves its answers as a file, compared here as a whole. The malformed name gives
    // 404, with the 10 bytes of "not found" and its newline as body, while the well-formed third
    // name gives 200 with no bytes. A missing file reads as empty and fails too.
    EXPECT_EQ(
        readFile(out() + "/feed.json"),
        R"([{"url":"kirvo-feed://analysis/audio-0.bin","status":200,"bytes":16512,"text":null,"cacheControl":"no-store"},)"
        R"({"url":"kirvo-feed://analysis/analysis-abc.bin","status":404,"bytes":10,"text":"not found\n","cacheControl":null},)"
        R"({"url":"kirvo-feed://analysis/analysis-1024.bin","status":200,"bytes":0,"text":null,"cacheControl":"no-store"}])");
}

TEST_F(AppRunFixture, ChildFrameCannotPostPrivilegedCommandsTheMainFrameCan) {
    AppRunOptions options;
    options.args = {"--selftest-script", appTestsDir() + "/scripts/child-frame.js", "--selftest-out", out()};
    // Without the switch the main frame's accepted command has no handler and leaves no line.
    const auto run = runApp(options);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string rejected = "KIRVO-LOG {\"level\":\"warn\",\"msg\":\"rejected lanShare command from an "
                                 "unexpected document\",\"type\":\"log\"}\n";
    const std::string passed = "KIRVO-SELFTEST {\"ok\":true,\"type\":\"selftest-script\"}\n";
    // This output shows the child frame's command being refused, but it can't show that the main
    // frame's got through, as that leaves no trace. The second run adds the proof.
    EXPECT_EQ(run.out, rejected + passed);

    // The same options are used again with the echo switched on, so the handler prints a line when
    // the command reaches it.
    options.env = {{"KIRVO_SELFTEST_ECHO_LAN", "1"}};
    const auto echoed = runApp(options);
    EXPECT_EQ(echoed.status, 0) << echoed.err;
    // The page's own Settings wiring sends "lanJoin" as well; only the lanShare lines are this test's.
    std::string ownLines;
    // Rebuilds the output without the lanJoin lines. getline drops the newline, so it is put back
    // to keep the exact comparison valid.
    std::istringstream lines(echoed.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("lanJoin") == std::string::npos) ownLines += line + "\n";
    // The order matters: the refusal, then one echo, then the result. A second echo would mean
    // that the child frame's command had reached the handler too.
    EXPECT_EQ(ownLines,
              rejected + "KIRVO-LOG {\"level\":\"info\",\"msg\":\"lanShare reached its handler\",\"type\":\"log\"}\n" +
                  passed);
}

// The script gathers events for a second and posts them all, so a reply to "007" or a duplicate
// reply would appear as an additional entry and fail the comparison.
TEST_F(AppRunFixture, RouteAndLanCommandsFromTheMainFrameAnswerAsStandIns) {
    // The bus-format request with id "007" is never answered; the other gets exactly one reply.
    // "start" on an address the machine does not list starts nothing.
    const auto run = runScript(R"(
        var events = [];
        window.__kirvoNativeDispatch = function (event, payload) {
            if (event === 'rerovevBusFormatReply' || event.indexOf('lan') === 0) events.push([event, payload]);
        };
        var ask = function (id) {
            post({ type: 'native', cmd: 'rerovevBusFormat', requestId: id, params: ['kirvo:connect:shared|s|1', 'get'] });
        };
        ask('007');
        ask('41');
        post({ type: 'native', cmd: 'lanShare', action: 'start', address: '192.0.2.1' });
        post({ type: 'native', cmd: 'lanJoin', action: 'status' });
        // The reply comes from another thread: events are compared by name, not by order.
        setTimeout(function () {
            events.sort(function (a, b) { return a[0] < b[0] ? -1 : 1; });
            post({ type: 'selftest-script', events: events });
        }, 1000);
    )");
    EXPECT_EQ(run.status, 0) << run.err;
    // Sorting by name puts lanReceiverState before lanShareState, and the bus-format reply last.
    // Each name occurs once, so the sorted order is the same in each run.
    EXPECT_EQ(run.out, "KIRVO-SELFTEST {\"events\":[[\"lanReceiverState\",{\"sources\":[],\"state\":\"off\"}],"
                       "[\"lanShareState\",{\"message\":\"Choose an active network interface.\",\"state\":\"error\"}],"
                       "[\"rerovevBusFormatReply\",{\"requestId\":\"41\",\"result\":{\"outcome\":\"unavailable\","
                       "\"uid\":\"kirvo:connect:shared|s|1\"}}]],\"type\":\"selftest-script\"}\n");
}

// The script is driven by events: the device list triggers start, started begins the polling, and
// the stop with token "end" fixes the index after which nothing more may come. It reads the list
// as events[2], which relies on both stopped events arriving first.
TEST_F(AppRunFixture, SyntheticSourcePumpsSnapshotsUntilStopped) {
    // "stop" while idle twice: the two "stopped" events arrive in the order sent. Then the
    // synthetic row, a start, the pump until it has delivered 30 ticks and 10 snapshots (half a
    // second's worth; a busy machine delays the page's view, so counts are waited for, not timed),
    // and nothing of it after "stop".
    const auto run = runScript(R"(
        var events = [], stoppedAt = -1, session = null;
        var native = function (cmd, fields) {
            var body = { type: 'native', cmd: cmd };
            for (var k in fields) body[k] = fields[k];
            post(body);
        };
        var of = function (name) { return events.filter(function (e) { return e[0] === name; }); };
        var finish = function () {
            var after = events.slice(stoppedAt + 1).filter(function (e) {
                return e[0] === 'snapshot' || e[0] === 'nativeHistoryStatistics';
            }).length;
            var snapshots = of('snapshot'), statistics = of('nativeHistoryStatistics');
            var ofSession = snapshots.every(function (e) { return e[1].session === session; });
            post({ type: 'selftest-script', order: events.slice(0, 2).map(function (e) { return e[1].token; }),
                   devices: events[2][1], session: session, ticks: statistics.length, snapshots: snapshots.length,
                   ofSession: ofSession, token: snapshots.length ? snapshots[0][1].meterResetToken : null,
                   hasMeter: snapshots.length > 0 && typeof snapshots[0][1].s === 'object', afterStop: after });
        };
        var stopOnceDelivered = function () {
            if (of('nativeHistoryStatistics').length >= 30 && of('snapshot').length >= 10) native('stop', { token: 'end' });
            else setTimeout(stopOnceDelivered, 20);
        };
        window.__kirvoNativeDispatch = function (event, payload) {
            events.push([event, payload]);
            if (event === 'devices') native('start', { token: 'go' });
            if (event === 'started') {
                session = payload.captureSessionID;
                stopOnceDelivered();
            }
            if (event === 'stopped' && payload.token === 'end') {
                stoppedAt = events.length - 1;
                setTimeout(finish, 300);
            }
        };
        native('stop', { token: 'a' });
        native('stop', { token: 'b' });
        native('list');
    )",
                               {}, {{"KIRVO_SELFTEST_SYNTHETIC", "2"}});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = linesWith(run.out, "KIRVO-SELFTEST");
    // Must be an assertion, since front() needs a line to exist.
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const std::string& line = lines.front();
    // The tick and snapshot counts differ from run to run, so the line is searched for parts
    // instead of being compared whole.
    const auto has = [&](const char* text) { return line.find(text) != std::string::npos; };
    EXPECT_TRUE(has(R"("order":["a","b"])")) << line;
    EXPECT_TRUE(has(R"("devices":[{"channels":2,"kind":"synthetic","name":"KIRVO Synthetic · 2 ch",)"
                    R"("sampleRate":48000,"uid":"kirvo:synthetic"}])"))
        << line;
    EXPECT_TRUE(has(R"("session":"1")")) << line;
    // The pump's rate (60 ticks a second, each with statistics) is the gtests' business, on an
    // injected clock; here the ticks and snapshots arrive, of this session, and stop with it.
    const auto count = [&](const std::string& key) {
        // Finds the key in its quotes and steps over the key, two quotes and the colon. For
        // "ticks" that is 5 + 3 = 8 characters, and atoi then stops at the comma. A missing key
        // gives -1, which fails the minimum.
        const auto at = line.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size() + 3);
    };
    EXPECT_GE(count("ticks"), 30) << line;
    EXPECT_GE(count("snapshots"), 10) << line;
    // JavaScript's every is true for an empty list, so this says something only together with the
    // snapshot minimum above.
    EXPECT_TRUE(has(R"("ofSession":true)")) << line;
    EXPECT_TRUE(has(R"("token":"0")")) << line;
    EXPECT_TRUE(has(R"("hasMeter":true)")) << line;
    // The script listens for 300 ms after the stop. At 60 ticks a second a pump still running
    // would deliver about 18 in that time.
    EXPECT_TRUE(has(R"("afterStop":0)")) << line;
}

// A plain TEST without the fixture, so it also runs where xvfb-run is missing.
TEST(AppRun, RefusedCommandLineNeedsNoDisplay) {
    AppRunOptions options;
    options.display = false;
    // Both variables are removed from the inherited environment. Otherwise a developer's own
    // desktop would serve as the display and the test would show nothing.
    options.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    options.args = {"--selftest-analysis", "--selftest-script", "a.js", "--selftest-out", "o"};
    const auto run = runApp(options);
    EXPECT_EQ(run.status, 2);
    // The refused line has the general type "selftest", not that of either flag given.
    EXPECT_EQ(run.out, "KIRVO-SELFTEST {\"error\":\"conflicting selftest flags: pick one of --selftest / "
                       "--selftest-offline / --selftest-tf / --selftest-analysis / --selftest-capture-selection\","
                       "\"type\":\"selftest\"}\n");
    // Replaces the arguments but keeps the missing display. Just the status is checked for this
    // refusal.
    options.args = {"--connect-room-host"};
    EXPECT_EQ(runApp(options).status, 2);
}

TEST(AppRun, ValidSelfTestWithoutDisplayEndsWithItsErrorLine) {
    AppRunOptions options;
    // It also turns off the repeated attempts in runApp. Status 2 with "cannot open display" would
    // otherwise count as a lost display and be tried again, while here it is the expected result.
    options.display = false;
    options.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    // Pairs each command line with the type its error line must carry. --selftest-tf reports under
    // the general "selftest"; the other three have a type of their own.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--selftest-tf"}, "selftest"},
        {{"--selftest-analysis"}, "selftest-analysis"},
        {{"--selftest-capture-selection"}, "selftest-capture-selection"},
        {{"--selftest-script", "a.js", "--selftest-out", "o"}, "selftest-script"},
    };
    for (const auto& [args, type] : cases) {
        options.args = args;
        const auto run = runApp(options);
        EXPECT_EQ(run.status, 2) << type << run.err;
        // These command lines are valid, so the run gets past the argument check and fails at the
        // display. The line must still carry the mode's type, so that whoever reads it can match
        // it to the run.
        EXPECT_EQ(run.out,
                  "KIRVO-SELFTEST {\"error\":\"cannot open display\",\"type\":\"" + std::string(type) + "\"}\n");
    }
    // An ordinary run has no result line: it says so on standard error.
    options.args = {};
    const auto run = runApp(options);
    EXPECT_EQ(run.status, 2);
    // Standard output must stay empty, because a KIRVO-SELFTEST line would be wrong for a run that
    // isn't a self-test.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot open display"), std::string::npos) << run.err;
}

} // namespace
} // namespace kirvo::test
