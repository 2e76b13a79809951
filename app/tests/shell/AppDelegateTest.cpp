/*
 * Drives an AppDelegate through launch, page loads, page messages and web process deaths with a
 * fake platform, and checks what it evaluates in the page, prints and ends with. DelegateFixture
 * parses real command-line arguments, hands the delegate its services and captures its output
 * lines in a temporary file. A test calls didFinishLaunching first, which gives the delegate its
 * platform, then didFinishNavigation where the page must count as loaded. Time, saves, snapshots
 * and file opening move on only when the test advances the fake executor or runs the stored
 * callbacks, so nothing here waits for real time.
 */
#include "FakeAppPlatform.h"
#include "platform/FakeSchemeTask.h"
#include "shell/AppDelegate.h"
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kirvo {
namespace {

using test::FakeAppPlatform;

// A delegate over a fake platform, its output lines in a temporary file.
struct DelegateFixture {
    // "@OUT" among the arguments is replaced by the fixture's own folder before parsing, since a
    // test cannot know that path beforehand. The member `file` must stay declared before `out`,
    // which is built from its descriptor.
    explicit DelegateFixture(std::vector<std::string> args, std::optional<std::chrono::milliseconds> grace = {})
        : file(std::tmpfile()), out(fileno(file)) {
        // The process id keeps test processes running side by side apart, and the serial keeps
        // fixtures within one process apart.
        folder = std::filesystem::temp_directory_path() /
                 ("kirvo-delegate-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(folder);
        for (auto& arg : args)
            if (arg == "@OUT") arg = folder.string();
        AppServices services{out, opener};
        services.resourceDirectory = "/res";
        services.dataDirectory = "/data";
        services.cacheDirectory = "/cache";
        services.appVersion = "1.2";
        services.deadlineGrace = grace;
        services.prepareInput = [this](const LaunchConfig&) { ++inputPrepared; };
        // The delegate is the last member, so it is destroyed first, while the platform, the
        // opener and the writer still exist.
        delegate = std::make_unique<AppDelegate>(parseCommandLine(args).config, std::move(services));
    }
    ~DelegateFixture() {
        std::fclose(file);
        std::filesystem::remove_all(folder);
    }
    // pread starts at offset 0 without moving the file offset, so the output can be read between
    // two writes and later lines still land at the end. At most 65536 bytes are returned.
    std::string lines() const {
        std::string text(65536, '\0');
        text.resize(static_cast<std::size_t>(::pread(fileno(file), text.data(), text.size(), 0)));
        return text;
    }
    // Sends the body as the main view's index page under the resource directory "/res", a document
    // the delegate listens to. Tests of other senders call receive themselves.
    void post(const std::string& body) {
        delegate->receive(platform.view.ref(), PageMessage{true, "kirvo-app://local/res/web/index.html", body});
    }
    const std::vector<std::string>& scripts() const { return platform.view.scripts; }

    static inline int serial = 0;
    std::FILE* file;
    LineWriter out;
    test::FakeFileOpener opener;
    FakeAppPlatform platform;
    std::filesystem::path folder;
    int inputPrepared = 0;
    std::unique_ptr<AppDelegate> delegate;
};

// The deadline is the asked seconds plus the grace: 2 s and 100 ms make 2100 ms. At 2099 ms the
// run still has no status, and one millisecond later it ends with 3 and a timeout line.
TEST(AppDelegate, ScriptModeStartUpBuildsAnEphemeralPageAndArmsTheDeadline) {
    DelegateFixture f({"--selftest-script", "/tests/s.js", "--selftest-out", "@OUT", "--seconds", "2"},
                      std::chrono::milliseconds(100));
    f.delegate->didFinishLaunching(f.platform);
    ASSERT_TRUE(f.platform.setup);
    EXPECT_TRUE(f.platform.setup->ephemeral);
    EXPECT_TRUE(f.platform.setup->dialogsAnswerThemselves);
    // The version comes from the services. The fixture sets no build, which the page sees as
    // "unknown".
    EXPECT_EQ(f.platform.setup->identityScript,
              R"(window.__kirvoNative = {"version":1,"appVersion":"1.2","appBuild":"unknown"};)");
    ASSERT_EQ(f.platform.setup->endScripts.size(), 1u);
    EXPECT_NE(f.platform.setup->endScripts[0].find("s.src=\"kirvo-file://local/"), std::string::npos);
    EXPECT_NE(f.platform.setup->endScripts[0].find("/s.js\";"), std::string::npos);
    EXPECT_EQ(f.platform.view.loaded, std::vector<std::string>{"kirvo-app://local/res/web/index.html"});
    EXPECT_EQ(f.delegate->bundleIndexPath(), "/res/web/index.html");
    EXPECT_EQ(f.platform.activated, false);
    EXPECT_EQ(f.inputPrepared, 1);
    ASSERT_EQ(f.platform.schemes.size(), 3u);
    EXPECT_EQ(f.platform.schemes[0]->scheme(), "kirvo-file");
    EXPECT_EQ(f.platform.schemes[1]->scheme(), "kirvo-feed");
    EXPECT_EQ(f.platform.schemes[2]->scheme(), "kirvo-connect");
    // A task that belongs to no view is refused by each gate. All get the same kirvo-feed URL, so
    // the refusal does not depend on the scheme a gate serves.
    for (const auto& gate : f.delegate->schemeGates()) {
        auto refused = std::make_shared<test::FakeSchemeTask>("kirvo-feed://analysis/audio-0.bin", nullptr);
        gate->start(refused);
        EXPECT_EQ(refused->error, std::make_pair(std::string("url-loading"), -1002));
    }

    // The script itself is served to the main view through the gate.
    const std::string& loader = f.platform.setup->endScripts[0];
    // The URL has a part between host and file name that the test does not fix, so it is cut out
    // of the loader script, from the scheme up to the closing quote.
    const auto start = loader.find("kirvo-file://");
    const std::string url = loader.substr(start, loader.find('"', start) - start);
    f.opener.files["/tests/s.js"] = 12;
    auto task = std::make_shared<test::FakeSchemeTask>(url, f.platform.view.ref());
    f.platform.schemes[0]->start(task);
    // The file is opened asynchronously: the task's status is read after the fake opener has
    // completed.
    f.opener.complete();
    EXPECT_EQ(task->status, 200);

    f.platform.executor.advance(std::chrono::milliseconds(2099));
    EXPECT_FALSE(f.platform.status);
    f.platform.executor.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(f.platform.status, 3);
    EXPECT_EQ(f.lines(), "KIRVO-SELFTEST {\"error\":\"timeout\",\"type\":\"selftest-script\"}\n");
    // After the end nothing more is handled.
    f.post(R"({"type":"selftest-script"})");
    // A log message normally prints a line, so unchanged output shows that it was dropped.
    f.post(R"({"type":"log"})");
    EXPECT_EQ(f.lines(), "KIRVO-SELFTEST {\"error\":\"timeout\",\"type\":\"selftest-script\"}\n");
}

// The counterpart of the script run: data goes to the given directory, dialogs are left to the
// user, and the window is activated. An executor with nothing pending is how the missing deadline
// shows.
TEST(AppDelegate, OrdinaryRunKeepsItsDataAndHasNoDeadline) {
    DelegateFixture f({});
    f.delegate->didFinishLaunching(f.platform);
    EXPECT_FALSE(f.platform.setup->ephemeral);
    EXPECT_EQ(f.platform.setup->dataDirectory, "/data");
    EXPECT_FALSE(f.platform.setup->dialogsAnswerThemselves);
    EXPECT_TRUE(f.platform.setup->endScripts.empty());
    EXPECT_EQ(f.platform.activated, true);
    EXPECT_EQ(f.platform.executor.pending(), 0u);
}

struct EntryCase {
    std::vector<std::string> args;
    std::string call; ///< expected first evaluated script (prefix before the arguments' files)
};

// The entry call waits for the main view's first finished load. A load of another view does not
// trigger it, and a second load of the main view does not repeat it, so a reload cannot start the
// self-test twice.
TEST(AppDelegate, FirstLoadCallsTheModesEntryOnce) {
    const EntryCase cases[] = {
        {{"--selftest-analysis", "--seconds", "4"}, "void window.kirvoAnalysisSelfTest.apply(null, [4])"},
        {{"--selftest-capture-selection", "--synthetic-capture", "8", "--synthetic-measure", "3"},
         "void window.kirvoCaptureSelectionSelfTest.apply(null, [18,8,3])"},
        {{"--selftest-tf", "--seconds", "0.5"}, "void window.kirvoMeasureSelfTest.apply(null, [0.5])"},
        {{"--selftest", "/m/a b.wav"}, "void window.kirvoSelfTest.apply(null, [\"kirvo-file://local/"},
        {{"--selftest-offline", "/m/c.wav"}, "void window.kirvoAnalyzeSelfTest.apply(null, [\"kirvo-file://local/"},
    };
    // Each case gets a fresh fixture, because the entry call is made once per delegate.
    for (const auto& c : cases) {
        DelegateFixture f(c.args);
        f.delegate->didFinishLaunching(f.platform);
        f.delegate->didFinishNavigation(nullptr); // another view
        EXPECT_TRUE(f.scripts().empty());
        f.delegate->didFinishNavigation(f.platform.view.ref());
        f.delegate->didFinishNavigation(f.platform.view.ref()); // a reload
        ASSERT_EQ(f.scripts().size(), 1u) << c.call;
        EXPECT_TRUE(f.scripts()[0].starts_with(c.call)) << f.scripts()[0];
    }
    // The name appears twice in the call: percent-encoded in the URL, where "a b.wav" becomes
    // "a%20b.wav", and unchanged as the display name. The seconds follow as a number.
    DelegateFixture live({"--selftest", "/m/a b.wav", "--seconds", "3"});
    live.delegate->didFinishLaunching(live.platform);
    live.delegate->didFinishNavigation(live.platform.view.ref());
    EXPECT_TRUE(live.scripts()[0].ends_with("/a%20b.wav\",\"a b.wav\",3])")) << live.scripts()[0];
}

// Checks the order after the load: the present call, then the first waiting file, then the
// remaining files in one call. Each file is passed as a pair of URL and display name.
TEST(AppDelegate, PresentResizesRegistersFilesAndOpensWaitingFiles) {
    DelegateFixture f({"--present", R"({"size":[1200,700],"files":["/m/a.wav","rel/b.wav"],"k":1})"});
    // Before the load: queued; the first file goes live, the others to the Files workspace.
    f.delegate->openFiles({"/m/first.wav", "/m/second.wav", "/m/third.wav"});
    f.delegate->didFinishLaunching(f.platform);
    f.delegate->didFinishNavigation(f.platform.view.ref());
    // The size both resizes the window and stays in the object given to the page. Unrelated keys
    // such as "k" pass through unchanged.
    EXPECT_EQ(f.platform.contentSize, std::make_pair(1200.0, 700.0));
    ASSERT_EQ(f.scripts().size(), 3u);
    const std::string& present = f.scripts()[0];
    EXPECT_TRUE(present.starts_with(
        "void window.kirvoPresent.apply(null, [{\"size\":[1200,700],\"files\":[[\"kirvo-file://local/"))
        << present;
    EXPECT_NE(present.find("/a.wav\",\"a.wav\"],[\"kirvo-file://local/"), std::string::npos) << present;
    EXPECT_NE(present.find("/b.wav\",\"b.wav\"]],\"k\":1}])"), std::string::npos) << present;
    EXPECT_TRUE(f.scripts()[1].starts_with("void window.kirvoOpenURL.apply(null, [\"kirvo-file://local/"))
        << f.scripts()[1];
    EXPECT_TRUE(f.scripts()[1].ends_with("/first.wav\",\"first.wav\"])"));
    const std::string& files = f.scripts()[2];
    EXPECT_TRUE(files.starts_with("void window.kirvoAddFiles.apply(null, [[[\"kirvo-file://local/")) << files;
    EXPECT_NE(files.find("/second.wav\",\"second.wav\"],[\"kirvo-file://local/"), std::string::npos) << files;
    EXPECT_TRUE(files.ends_with("/third.wav\",\"third.wav\"]]])")) << files;
    // Two files from the present object and three opened ones are registered, which makes five.
    EXPECT_EQ(f.delegate->fileHandler().size(), 5u);
    // Once loaded, an opened file goes straight to the page.
    f.delegate->openFiles({"/m/later.wav"});
    // The fourth script appears without another navigation, so the file was not queued.
    EXPECT_EQ(f.scripts().size(), 4u);
}

// The reason for a lost page is kept until the main view finishes loading again, then told once
// and forgotten. A process of another view, or one that will not be reloaded, leaves nothing to
// tell.
TEST(AppDelegate, AnEndedWebProcessIsLoggedAndTheReloadedPageToldWhy) {
    DelegateFixture f({});
    f.delegate->didFinishLaunching(f.platform);
    f.delegate->didFinishNavigation(f.platform.view.ref());
    // Later counts are compared with this one, so the test does not depend on how many scripts the
    // first load ran.
    const std::size_t before = f.scripts().size();
    // Its address merely serves as a view reference that differs from the main view's.
    int other = 0;
    f.delegate->webProcessTerminated(&other, "crashed", true); // another window's: logged only
    f.delegate->webProcessTerminated(f.platform.view.ref(), "exceeded its memory limit", true);
    EXPECT_NE(
        f.lines().find(
            R"(KIRVO-LOG {"level":"error","msg":"a window's web process ended (crashed); reloading it","type":"log"})"),
        std::string::npos)
        << f.lines();
    EXPECT_NE(f.lines().find("the page's web process ended (exceeded its memory limit); reloading it"),
              std::string::npos);
    // Nothing may be evaluated yet: the page that should receive the message exists only after the
    // reload.
    EXPECT_EQ(f.scripts().size(), before);
    f.delegate->didFinishNavigation(f.platform.view.ref()); // the reload
    ASSERT_EQ(f.scripts().size(), before + 1);
    EXPECT_EQ(f.scripts().back(), R"(void window.kirvoPageRecovered.apply(null, ["The page stopped (its web process )"
                                  R"(exceeded its memory limit) and was reloaded."]))");
    f.delegate->didFinishNavigation(f.platform.view.ref()); // told once
    EXPECT_EQ(f.scripts().size(), before + 1);
    // Ended too often: not reloaded, so nothing to tell.
    f.delegate->webProcessTerminated(f.platform.view.ref(), "crashed", false);
    EXPECT_NE(f.lines().find("the page's web process ended (crashed); it ended too often to be reloaded again"),
              std::string::npos);
    f.delegate->didFinishNavigation(f.platform.view.ref());
    EXPECT_EQ(f.scripts().size(), before + 1);
    // In an ordinary run even a page that is not reloaded does not end the application.
    EXPECT_EQ(f.platform.status, std::nullopt);
}

// The third argument, whether the page is reloaded, is true in both halves, so the difference
// comes from the mode. A self-test loses its measurement with the page and ends with status 2 and
// an error line; a script run carries on with the reloaded page.
TEST(AppDelegate, AnEndedWebProcessFailsASelfTestButNotAScript) {
    DelegateFixture analysis({"--selftest-analysis"});
    analysis.delegate->didFinishLaunching(analysis.platform);
    analysis.delegate->webProcessTerminated(analysis.platform.view.ref(), "crashed", true);
    EXPECT_EQ(analysis.platform.status, 2);
    EXPECT_NE(analysis.lines().find(
                  R"J(KIRVO-SELFTEST {"error":"the page's web process ended (crashed)","type":"selftest-analysis"})J"),
              std::string::npos)
        << analysis.lines();

    DelegateFixture script({"--selftest-script", "s.js", "--selftest-out", "@OUT"});
    script.delegate->didFinishLaunching(script.platform);
    script.delegate->webProcessTerminated(script.platform.view.ref(), "crashed", true);
    EXPECT_EQ(script.platform.status, std::nullopt);
}

TEST(AppDelegate, PresentSizeNeedsTwoPositiveFiniteNumbers) {
    // The text is pasted in as raw JSON, so a case can also hold wrong types or a wrong number of
    // entries. True means that no size was taken.
    const auto none = [](const std::string& size) {
        return !preparePresent(*JsonValue::parse("{\"size\":" + size + "}"), nullptr).size;
    };
    EXPECT_TRUE(none("[1200,700,1]"));
    EXPECT_TRUE(none("[0,700]"));
    EXPECT_TRUE(none("[-5,700]"));
    EXPECT_TRUE(none("[\"1200\",700]"));
    // Fractions below one and large values are accepted: the limit is being above zero, not being
    // a sensible window size.
    EXPECT_FALSE(none("[0.5,1e5]"));
    // files that are not all texts stay as they are
    const auto kept = preparePresent(*JsonValue::parse(R"({"files":["a",1]})"), nullptr);
    EXPECT_EQ(kept.present.toJson(), R"({"files":["a",1]})");
}

// The file is opened after the load, when an ordinary run would pass it straight to the page. The
// count stays at one, so it was dropped and not merely queued.
TEST(AppDelegate, FilesOpenedDuringNativeOrFileSelfTestsAreIgnored) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--selftest-analysis"}, std::vector<std::string>{"--selftest-tf"}}) {
        DelegateFixture f(args);
        f.delegate->didFinishLaunching(f.platform);
        f.delegate->didFinishNavigation(f.platform.view.ref());
        f.delegate->openFiles({"/m/a.wav"});
        EXPECT_EQ(f.scripts().size(), 1u); // the entry call only
    }
}

// The body sent from the foreign documents is a result message, which would end the run if it were
// heard. A status that is still missing therefore proves the refusal.
TEST(AppDelegate, OnlyTheApplicationsDocumentsAreHeardAndAResultEndsTheRun) {
    DelegateFixture f({"--selftest-script", "s.js", "--selftest-out", "@OUT"});
    f.delegate->didFinishLaunching(f.platform);
    // The near misses matter most: "/res/../etc" begins with the resource folder but leaves it,
    // and "/resources" shares its letters but is another folder. The last two have the right path
    // under the wrong scheme.
    for (const char* url : {"", "https://example.com/index.html", "kirvo-app://local/elsewhere/index.html",
                            "kirvo-app://local/res/../etc/index.html", "kirvo-app://local/resources/web/index.html",
                            "file:///res/web/index.html", "https://local/res/web/index.html"})
        f.delegate->receive(f.platform.view.ref(), PageMessage{true, url, R"({"type":"selftest-script"})"});
    EXPECT_FALSE(f.platform.status);
    // A page of the resources in another window is heard (unprivileged messages only).
    f.delegate->receive(nullptr,
                        PageMessage{false, "kirvo-app://local/res/web/ppm.html", R"({"type":"log","msg":"x"})"});
    // Keys are printed in alphabetical order, so "type" comes last although it was sent first.
    EXPECT_EQ(f.lines(), "KIRVO-LOG {\"msg\":\"x\",\"type\":\"log\"}\n");
    // The error key counts as a failure even when its value is null, so the status is 2.
    f.post(R"({"type":"selftest-script","error":null})");
    EXPECT_EQ(f.platform.status, 2);
    EXPECT_EQ(
        f.lines(),
        "KIRVO-LOG {\"msg\":\"x\",\"type\":\"log\"}\nKIRVO-SELFTEST {\"error\":null,\"type\":\"selftest-script\"}\n");
}

// Two save requests are open at once, and each stored callback must write its own request's data
// to the path it is given. "e30=" is Base64 for "{}".
TEST(AppDelegate, SaveWritesWhereTheUserChose) {
    DelegateFixture f({});
    f.delegate->didFinishLaunching(f.platform);
    f.post(R"({"type":"save","name":"board.json","base64":"e30="})");
    f.post(R"({"type":"save","name":"second.json","base64":"e30="})");
    ASSERT_EQ(f.platform.saveNames, (std::vector<std::string>{"board.json", "second.json"}));
    const std::string target = f.folder.string() + "/chosen.json";
    f.platform.saves[0](target);
    // The parent folder does not exist, so this write fails. The failure is logged with the
    // system's message and does not end the run.
    f.platform.saves[1](f.folder.string() + "/missing/folder.json");
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
    EXPECT_EQ(f.lines(),
              "KIRVO-LOG {\"level\":\"info\",\"msg\":\"saved " + target +
                  "\",\"type\":\"log\"}\nKIRVO-LOG {\"level\":\"error\",\"msg\":\"save failed: No such file or "
                  "directory\",\"type\":\"log\"}\n");
}

// Each snapshot request is answered under its own token, so the script can match replies to
// requests. Without image data no file is created and the reply says ok false.
TEST(AppDelegate, ScriptSnapshotWritesPngAndReportsOk) {
    DelegateFixture f({"--selftest-script", "s.js", "--selftest-out", "@OUT"});
    const std::string out = f.folder.string();
    f.delegate->didFinishLaunching(f.platform);
    f.post(R"({"type":"selftest-script-snapshot","name":"shot.png","token":"t"})");
    f.post(R"({"type":"selftest-script-snapshot","name":"none.png","token":"u"})");
    ASSERT_EQ(f.platform.view.snapshots.size(), 2u);
    // Four bytes are no complete image, but they are enough: the data is written as it comes,
    // without being decoded.
    f.platform.view.snapshots[0](std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
    f.platform.view.snapshots[1](std::nullopt);
    std::ifstream png(out + "/shot.png", std::ios::binary);
    // The hex escape ends before the P, which is not a hex digit, so the literal is the same four
    // bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(png), {}), "\x89PNG");
    EXPECT_FALSE(std::filesystem::exists(out + "/none.png"));
    ASSERT_EQ(f.scripts().size(), 2u);
    EXPECT_EQ(f.scripts()[0], "void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('scriptSnapshot', "
                              "{\"token\":\"t\",\"ok\":true}))");
    EXPECT_EQ(f.scripts()[1], "void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('scriptSnapshot', "
                              "{\"token\":\"u\",\"ok\":false}))");
}

// The evaluation's error callback is run by hand. The log line puts the name of the called page
// function before the error, which tells a maintainer which call failed.
TEST(AppDelegate, FailedPageCallIsLogged) {
    DelegateFixture f({"--selftest-tf"});
    f.delegate->didFinishLaunching(f.platform);
    f.delegate->didFinishNavigation(f.platform.view.ref());
    ASSERT_EQ(f.platform.view.errors.size(), 1u);
    f.platform.view.errors[0]("TypeError: undefined is not a function");
    EXPECT_EQ(f.lines(), "KIRVO-LOG {\"level\":\"error\",\"msg\":\"kirvoMeasureSelfTest: TypeError: undefined is not a "
                         "function\",\"type\":\"log\"}\n");
}

} // namespace
} // namespace kirvo
