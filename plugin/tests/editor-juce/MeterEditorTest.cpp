/*
 * Drives the meter editor through a fake web view: tests emit page events or call native
 * functions, play audio into the processor, call `timerCallback` by hand and inspect the events
 * recorded in `emitted`. The timer's periodic events start only after the page has sent `ready`,
 * so tests of those events send it first. A temporary HOME receives the preset bank and the
 * remembered editor size. The last two tests build their own editors, because they depend on when
 * an editor is destroyed or how its processor is created.
 */
#include "Source/PluginEditor.h"
#include "Source/PluginEditorRerovev.h"
#include "Source/PluginProcessor.h"
#include "WaitUntil.h"
#include "juce/FakeWebView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kirvo::test::FakeWebView;

// The editors' shared files go to a fresh HOME for each test.
struct TempHome {
    TempHome() {
        // `mkdtemp` replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/kirvo-editor-XXXXXX";
        path = ::mkdtemp(pattern);
        // Copied into a string before `setenv` runs, since the pointer from `getenv` may not
        // survive the change. An unset HOME is kept as empty text.
        saved = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", path.c_str(), 1);
        // If set, these would take precedence over HOME and lead the files out of the temporary
        // folder.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) ::unsetenv(name);
    }
    ~TempHome() {
        ::setenv("HOME", saved.c_str(), 1);
        std::filesystem::remove_all(path);
    }
    std::filesystem::path path;
    std::string saved;
};

class MeterEditor : public ::testing::Test {
protected:
    MeterEditor()
        : editor(processor, [this](const kirvo::WebView::Options& options) {
            auto view = std::make_unique<FakeWebView>(options);
            views.push_back(view.get());
            return view;
        }) {}

    FakeWebView& page() { return *views.front(); }
    int count(const std::string& event) {
        // The member pointer is the projection: whole event names are compared and payloads are
        // ignored.
        return static_cast<int>(std::ranges::count(page().emitted, event, &FakeWebView::Emitted::event));
    }
    void meter(const std::string& json) { page().pageEmits("meter", json); }
    /// The result JSON of a native call that completes at once.
    std::string callAtOnce(const std::string& function, const std::string& params) {
        // The callback refers to this local, so only calls that complete before returning may be
        // made here. The placeholder remains if no answer came.
        std::string result = "<none>";
        EXPECT_TRUE(page().pageCalls(function, params, [&](std::string json) { result = std::move(json); }));
        return result;
    }
    std::string last(const std::string& event) {
        // Searches from the newest event backwards; an event that was never emitted gives an empty
        // string.
        for (auto it = page().emitted.rbegin(); it != page().emitted.rend(); ++it)
            if (it->event == event) return it->payloadJson;
        return {};
    }
    // Plays one silent stereo block of 960 frames at 48 kHz, which is 20 ms. That starts a
    // programme and gives the next timer tick a snapshot and a transport step to send.
    void playOneSnapshot() {
        processor.prepareToPlay(48000.0, 960);
        juce::AudioBuffer<float> buffer(2, 960);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    // Members are built in this order and destroyed in reverse. HOME must be switched before the
    // processor and editor look for their files, and must stay switched until the editor is gone,
    // since destroying the last editor writes the size file.
    TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    KirvoMeterProcessor processor;
    // Must stand before `editor`, whose constructor already runs the factory that fills it. The
    // pointers do not own the views, which the factory hands over to its caller.
    std::vector<FakeWebView*> views;
    KirvoMeterEditor editor;
};

TEST_F(MeterEditor, NothingPeriodicBeforeReadyAndLayoutAgainAfterEachReady) {
    // Audio comes first, so that data is waiting and only the missing `ready` can keep the timer
    // quiet.
    playOneSnapshot();
    editor.timerCallback();
    EXPECT_TRUE(page().emitted.empty());

    page().pageEmits("ready", "{}");
    editor.timerCallback();
    for (const char* event :
         {"transportSync", "programmeSource", "layout", "programmeTransport", "capturePlainRms", "snapshot"})
        EXPECT_EQ(count(event), 1) << event;
    const auto snapshot = std::ranges::find(page().emitted, std::string("snapshot"), &FakeWebView::Emitted::event);
    // The plain RMS travels in its own event and must not appear in the snapshot as well.
    EXPECT_EQ(snapshot->payloadJson.find("plainRms"), std::string::npos);

    editor.timerCallback(); // nothing changed, no fresh snapshot or step: only the plain RMS again
    // The six events of the first tick and one more plain RMS make seven.
    EXPECT_EQ(page().emitted.size(), 7u);
    EXPECT_EQ(page().emitted.back().event, "capturePlainRms");
    page().pageEmits("ready", "{}");
    editor.timerCallback();
    // Another `ready` brings the layout again, but the unchanged mode and source identity are not
    // repeated.
    EXPECT_EQ(count("layout"), 2);
    EXPECT_EQ(count("transportSync"), 1);
    EXPECT_EQ(count("programmeSource"), 1);
}

TEST_F(MeterEditor, ProgrammeEventsCarryTheRunningProgrammesIdentity) {
    page().pageEmits("ready", "{}");
    editor.timerCallback();
    EXPECT_EQ(count("capturePlainRms"), 0) << "no programme runs before the first prepare";
    ASSERT_EQ(count("programmeSource"), 1);
    const auto idle = processor.meter().programmeIdentity();
    // Before any programme runs, the source and epoch are already known and the live generation is
    // sent as "0".
    EXPECT_EQ(last("programmeSource"), R"({"sourceId":")" + idle.sourceId + R"(","archiveEpoch":")" +
                                           std::to_string(idle.archiveEpoch) + R"(","liveGeneration":"0"})");

    playOneSnapshot();
    editor.timerCallback();
    const auto running = processor.meter().programmeIdentity();
    ASSERT_NE(running.liveGeneration, 0u);
    // The three identity fields as the payloads spell them, in this order and with the numbers
    // quoted. Each event below must contain exactly this text.
    const auto pins = R"("sourceId":")" + running.sourceId + R"(","archiveEpoch":")" +
                      std::to_string(running.archiveEpoch) + R"(","liveGeneration":")" +
                      std::to_string(running.liveGeneration) + R"(")";
    // The live generation went from 0 to a running one, which counts as a change of source and is
    // sent again.
    EXPECT_EQ(count("programmeSource"), 2);
    EXPECT_EQ(last("programmeSource"), "{" + pins + "}");
    ASSERT_EQ(count("capturePlainRms"), 1);
    // The capture end is 960 because a single block of 960 frames was played from sample 0.
    // `recorded` and `valid` are separate: the block was measured, but silence gives no level.
    EXPECT_EQ(last("capturePlainRms"), R"({"kind":"capture-plain-rms",)" + pins +
                                           R"(,"clockEpoch":"1","sourceCaptureEnd":"960","recorded":true,)"
                                           R"("valid":false,"db":null})")
        << "a recorded silence is no valid level";
    ASSERT_EQ(count("programmeTransport"), 1);
    // The block begins at capture sample 0, and the host sample is null because the test sets no
    // play head.
    EXPECT_NE(last("programmeTransport").find(R"("captureBegin":"0","frames":960,"hostSample":null,)"),
              std::string::npos)
        << last("programmeTransport");
    // With the closing brace in the search text, the identity must be the end of the payload.
    EXPECT_NE(last("programmeTransport").find(pins + "}"), std::string::npos);

    processor.releaseResources(); // parked: no live programme
    editor.timerCallback();
    EXPECT_EQ(count("capturePlainRms"), 1);
    // Parking changes the identity once more, giving the third event, while the plain RMS count
    // stays at 1.
    EXPECT_EQ(count("programmeSource"), 3);
}

TEST_F(MeterEditor, StorageAndSizeLiveInTheProcessor) {
    // This is set after the fixture's editor was built, so only the second editor below can start
    // with it.
    processor.setStorageJson(R"({"kirvo-meter-ui-v2":"{}"})");
    processor.setEditorSize(900, 6000);
    std::vector<FakeWebView*> second;
    KirvoMeterEditor another(processor, [&](const kirvo::WebView::Options& options) {
        auto view = std::make_unique<FakeWebView>(options);
        second.push_back(view.get());
        return view;
    });
    // The stored 900 by 6000 is brought within the editor's limits: the width rises to 1000 and
    // the height falls to 5000.
    EXPECT_EQ(another.getWidth(), 1000);
    EXPECT_EQ(another.getHeight(), 5000);
    const auto& options = second.front()->sessionOptions();
    const auto init = std::ranges::find(options.initialisationData, std::string("kirvoStorage"),
                                        &std::pair<std::string, std::string>::first);
    ASSERT_NE(init, options.initialisationData.end());
    // The page gets the stored JSON text as one JSON string, so the quotes inside it are escaped
    // again.
    EXPECT_EQ(init->second, R"("{\"kirvo-meter-ui-v2\":\"{}\"}")");
    EXPECT_EQ(options.userScripts.size(), 1u);

    // The page sends its storage as a JSON string that contains JSON text; one level is removed
    // before it is stored. The bare object sent next is refused and leaves the stored text as it
    // was.
    second.front()->pageEmits("storage", R"("{\"a\":\"1\"}")");
    EXPECT_EQ(processor.storageJson().toStdString(), R"({"a":"1"})");
    second.front()->pageEmits("storage", R"({"a":"2"})"); // not the page's text form
    EXPECT_EQ(processor.storageJson().toStdString(), R"({"a":"1"})");

    // Both values lie within the limits, so the processor records the size unchanged.
    another.setSize(1234, 777);
    EXPECT_EQ(processor.editorSize(), std::make_pair(1234, 777));
}

TEST_F(MeterEditor, TransportSyncEchoesAnAcceptedModeOnly) {
    page().pageEmits("ready", "{}");
    editor.timerCallback();
    // Mode names are case-sensitive: "Pause" is not accepted, so nothing is echoed.
    meter(R"({"type":"transportSync","mode":"Pause"})");
    editor.timerCallback();
    EXPECT_EQ(count("transportSync"), 1);
    meter(R"({"type":"transportSync","mode":"pause-reset"})");
    editor.timerCallback();
    ASSERT_EQ(count("transportSync"), 2);
    // No programme runs in this test, so no plain RMS follows in the tick and the echo is the last
    // event.
    EXPECT_EQ(page().emitted.back().payloadJson, R"({"mode":"pause-reset","held":false})");
    // A mode that returns to its value within one tick sends nothing.
    processor.meter().setTransportSync(kirvo::RerovevTransportSync::Mode::Continuous);
    processor.meter().setTransportSync(kirvo::RerovevTransportSync::Mode::PauseReset);
    editor.timerCallback();
    EXPECT_EQ(count("transportSync"), 2);
    // An accepted message is echoed even when the mode did not change.
    meter(R"({"type":"transportSync","mode":"pause-reset"})");
    editor.timerCallback();
    EXPECT_EQ(count("transportSync"), 3);
}

TEST_F(MeterEditor, PresetEditorSizeAndLevelSwitches) {
    struct Case {
        const char* message;
        int width, height;
    };
    // The cases build on each other, so their order matters. 999.6 rounds to 1000 and 10000 is
    // limited to 5000. The text width "1200" is refused and the size stays. 1001.5 and 700.5 are
    // ties that round to the even 1002 and 700. A height of 0 refuses the whole message; otherwise
    // the width would have become 1000.
    const Case cases[] = {
        {R"({"type":"boardPresetEditorSize","width":999.6,"height":10000})", 1000, 5000},
        {R"({"type":"boardPresetEditorSize","width":"1200","height":700})", 1000, 5000},
        {R"({"type":"boardPresetEditorSize","width":1001.5,"height":700.5})", 1002, 700},
        {R"({"type":"boardPresetEditorSize","width":1000.5,"height":0})", 1002, 700},
    };
    for (const auto& c : cases) {
        meter(c.message);
        EXPECT_EQ(editor.getWidth(), c.width) << c.message;
        EXPECT_EQ(editor.getHeight(), c.height) << c.message;
    }

    meter(R"({"type":"features","levels":true})");
    EXPECT_TRUE(processor.meter().levelsEnabled());
    // A `features` message without `levels` switches the levels off; it does not leave them as
    // they were.
    meter(R"({"type":"features"})");
    EXPECT_FALSE(processor.meter().levelsEnabled());
    // A message with nothing but its type and one that is not an object must both pass without
    // failing; no result is checked.
    meter(R"({"type":"spl"})");
    meter("[]");
}

TEST_F(MeterEditor, ProgrammeRequestsReachTheDispatcher) {
    // The reply arrives during the event itself, without `ready` or a timer tick. A summary
    // request without its further fields is still answered under its own request id.
    page().pageEmits("programme", R"({"kind":"summary","requestId":"7"})");
    ASSERT_EQ(count("programmeReply"), 1);
    EXPECT_EQ(page().emitted.back().payloadJson, R"({"kind":"summary","requestId":"7","status":"bad-argument"})");
    page().pageEmits("programme", R"({"kind":"index","requestId":"8"})");
    ASSERT_EQ(count("programmeReply"), 2);
    EXPECT_NE(page().emitted.back().payloadJson.find(R"("status":"ok")"), std::string::npos);
}

TEST_F(MeterEditor, TheTimerAnswersAPendingLiveSummaryOnceThePageIsReady) {
    playOneSnapshot();
    // The request names the identity of the running programme, so audio has to be played before it
    // is read.
    const auto id = processor.meter().lockProgramme()->programmeArchiveIdentity();
    page().pageEmits("programme", R"({"kind":"session-summary-live","requestId":"9","sourceId":")" + id.sourceId +
                                      R"(","archiveEpoch":")" + std::to_string(id.archiveEpoch) +
                                      R"(","liveGeneration":")" + std::to_string(id.liveGeneration) + R"("})");
    ASSERT_EQ(count("programmeReply"), 0); // pending on the worker
    page().pageEmits("ready", "{}");
    // The result is ready at an unknown time, so the timer is called on every poll until it has
    // delivered the single reply.
    ASSERT_TRUE(kirvo::test::waitUntil([&] {
        editor.timerCallback();
        return count("programmeReply") == 1;
    }));
}

TEST_F(MeterEditor, PageFetchesGoThroughTheProvider) {
    // The root path is answered with the HTML page, while an unknown name gives no resource.
    const auto index = page().pageFetches("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mimeType, "text/html");
    EXPECT_FALSE(page().pageFetches("/no-such.js"));
    // The editor loads the provider's root once, when it is built.
    ASSERT_EQ(page().urls.size(), 1u);
    EXPECT_EQ(page().urls.front(), kirvo::WebView::getResourceProviderRoot());
}

TEST_F(MeterEditor, RerovevFunctionsAndRouteFlagAreOfferedOutsideTheStandaloneWrapper) {
    const auto& options = page().sessionOptions();
    std::vector<std::string> functions;
    for (const auto& [name, function] : options.nativeFunctions) functions.push_back(name);
    // The whole list is compared, so both the set of functions and their order count.
    EXPECT_EQ(functions, (std::vector<std::string>{"readRerovevSource", "resetRerovevRoute", "rerovevHeal",
                                                   "readLayoutBank", "writeLayoutBank"}));
    const auto flag = std::ranges::find(options.initialisationData, std::string("kirvoRerovevRoute"),
                                        [](const auto& item) { return item.first; });
    ASSERT_NE(flag, options.initialisationData.end());
    EXPECT_EQ(flag->second, "true");

    // Refused arguments answer at once: no value for reads and heals, false for a reset.
    const std::string none = callAtOnce("readRerovevSource", R"(["kirvo:connect:shared|m|main",0])");
    // The first refusal is the reference for the other two. The check at the end that it differs
    // from "false" keeps a refused reset distinguishable from an absent value.
    EXPECT_EQ(callAtOnce("readRerovevSource", R"(["kirvo:connect:shared|m|main","16"])"), none);
    EXPECT_EQ(callAtOnce("rerovevHeal", R"(["kirvo:connect:shared|s|main","info","1","2"])"), none);
    EXPECT_EQ(callAtOnce("resetRerovevRoute", R"(["kirvo:connect:shared|m|main","007","1"])"), "false");
    EXPECT_NE(none, "false");
}

TEST_F(MeterEditor, RerovevPageValuesCrossInBothDirections) {
    juce::Array<juce::var> args{juce::var("uid"), juce::var(4096), juce::var(juce::int64(7)),
                                juce::var(2.5),   juce::var(true), juce::var()};
    // Numbers of all three kinds become double, so 4096 and the 64-bit 7 compare as 4096.0 and
    // 7.0. The boolean and the void value both become `monostate`.
    EXPECT_EQ(kirvo::editor::rerovevPageArgs(args),
              (std::vector<kirvo::rerovev::PageArg>{std::string("uid"), 4096.0, 7.0, 2.5, std::monostate{},
                                                    std::monostate{}}));

    using Kind = kirvo::rerovev::NativeResult::Kind;
    const auto object = kirvo::editor::rerovevPageResult({Kind::Json, false, R"({"sourceId":"main","n":3})"});
    EXPECT_EQ(object["sourceId"].toString(), "main");
    EXPECT_EQ(static_cast<int>(object["n"]), 3);
    // Unparsable JSON text and a default result both reach the page as void, whereas a name is
    // passed on as plain text.
    EXPECT_TRUE(kirvo::editor::rerovevPageResult({Kind::Json, false, "ERR unavailable"}).isVoid());
    EXPECT_TRUE(kirvo::editor::rerovevPageResult({}).isVoid());
    EXPECT_EQ(kirvo::editor::rerovevPageResult({Kind::Name, false, "rerovev-read-1.bin"}).toString(),
              "rerovev-read-1.bin");
    const auto yes = kirvo::editor::rerovevPageResult({Kind::Boolean, true, {}});
    EXPECT_TRUE(yes.isBool() && static_cast<bool>(yes));
}

TEST_F(MeterEditor, SharedPresetBankAndEditorSizeAcrossEditors) {
    const auto& options = page().sessionOptions();
    const auto init = std::ranges::find(options.initialisationData, std::string("kirvoLayoutBank"),
                                        &std::pair<std::string, std::string>::first);
    ASSERT_NE(init, options.initialisationData.end());
    // The temporary HOME holds no bank yet, so the page starts with empty text.
    EXPECT_EQ(init->second, R"({"raw":""})");

    std::vector<std::string> results;
    const auto collect = [&](std::string r) { results.push_back(std::move(r)); };
    // The three calls complete at once, so `results` follows the call order. A successful write
    // answers with an empty string, the number 7 in place of text gives an error message, and the
    // read shows that the refused write left the first text in place.
    ASSERT_TRUE(page().pageCalls("writeLayoutBank", R"(["","{\"p\":1}"])", collect));
    ASSERT_TRUE(page().pageCalls("writeLayoutBank", R"(["",7])", collect));
    ASSERT_TRUE(page().pageCalls("readLayoutBank", "[]", collect));
    EXPECT_EQ(results,
              (std::vector<std::string>{R"("")", R"("Invalid shared preset bank request")", R"({"raw":"{\"p\":1}"})"}));
    // The bank lies below the Documents folder of the temporary HOME.
    EXPECT_TRUE(std::filesystem::exists(home.path / "Documents/KIRVO/Meter Layouts/Layouts.json"));

    // A resize is remembered for every editor of the process, and written once the last one goes.
    editor.setSize(1400, 900);
    processor.setEditorSize(1000, 620); // so the size below comes from the pending preference
    std::vector<FakeWebView*> second;
    {
        KirvoMeterEditor another(processor, [&](const kirvo::WebView::Options& o) {
            auto view = std::make_unique<FakeWebView>(o);
            second.push_back(view.get());
            return view;
        });
        // The processor says 1000 and the pending preference 1400, so this width shows that the
        // preference wins.
        EXPECT_EQ(another.getWidth(), 1400);
    }
    const auto settings = home.path / ".config/KIRVO/Meter/Analyzer UI.settings";
    EXPECT_FALSE(std::filesystem::exists(settings)) << "the first editor still holds the preferences";
}

TEST_F(MeterEditor, BoardExportOffersOneSaveDialogAndWritesThePagesText) {
    // These stand in for the real dialogs: `alerts` and `dialogs` record what would be shown, and
    // `finish` keeps the completion so that the test can choose a file or cancel.
    std::vector<std::pair<juce::String, juce::String>> alerts;
    std::vector<std::pair<juce::String, juce::File>> dialogs;
    std::function<void(const juce::File&)> finish;
    editor.setExportDialogs({[&](const juce::String& t, const juce::String& m) { alerts.emplace_back(t, m); },
                             [&](const juce::String& t, const juce::File& f, std::function<void(const juce::File&)> d) {
                                 dialogs.emplace_back(t, f);
                                 finish = std::move(d);
                             }});
    // The extra key and the uneven space would be lost or changed if the board were parsed and
    // written anew.
    const std::string board = R"({"schema":"kirvo-meter-board","version":1,"cards":[], "kept":"as sent"})";
    const auto event = [](const std::string& json) {
        // The board travels as a JSON string inside the message, so its text is quoted and escaped
        // here.
        return R"({"type":"boardExport","json":)" + kirvo::varToJson(juce::String(json)) + "}";
    };
    meter(event(board));
    meter(event(board)); // while the dialog is open: dropped
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].first, "Export board");
    EXPECT_EQ(dialogs[0].second.getParentDirectory().getFullPathName().toStdString(),
              (home.path / "Documents").string());
    const auto target = home.path / "board.json";
    // Finishing writes the file before it returns and makes room for the next dialog.
    finish(juce::File(target.string()));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), board) << "the page's text, byte for byte";

    // `cards` must be an array. This board and the message without `json` each raise an alert and
    // open no dialog.
    meter(event(R"({"schema":"kirvo-meter-board","version":1,"cards":{}})"));
    meter(R"({"type":"boardExport"})");
    meter(event(board));
    // The parent folder does not exist, so the write fails and raises the third alert.
    finish(juce::File((home.path / "missing/board.json").string()));
    meter(event(board));
    finish(juce::File()); // cancelled
    // The valid exports opened three dialogs: one written, one failed and one cancelled. The three
    // alerts come from the two refused messages and the failed write; cancelling raises none.
    EXPECT_EQ(dialogs.size(), 3u);
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0], std::make_pair(juce::String("Could not export board"),
                                        juce::String("The layout is invalid or exceeds the 1 MiB import limit.")));
    EXPECT_EQ(alerts[1].first, "Could not export board");
    EXPECT_EQ(alerts[2], std::make_pair(juce::String("Could not export board"),
                                        juce::String("The selected file could not be written.")));
}

// Stands outside the fixture because the fixture's own editor would keep the preferences open and
// the size would not be written.
TEST(MeterEditorSizeFile, TheLastEditorsSizeOpensTheNextInAnotherProject) {
    TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    const auto fake = [](const kirvo::WebView::Options& o) { return std::make_unique<FakeWebView>(o); };
    {
        KirvoMeterProcessor first;
        KirvoMeterEditor editor(first, fake);
        // Leaving this block destroys the only editor, and that writes the size file read below.
        editor.setSize(1500, 950);
    }
    std::ifstream in(home.path / ".config/KIRVO/Meter/Analyzer UI.settings");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The search text stops at the opening quote of `edited`, so the value of that attribute is
    // not checked.
    EXPECT_NE(text.find(R"(<AnalyzerEditorSize width="1500" height="950" edited=")"), std::string::npos) << text;
    KirvoMeterProcessor second; // a fresh project: its own stored size is the default
    KirvoMeterEditor editor(second, fake);
    EXPECT_EQ(editor.getWidth(), 1500);
    EXPECT_EQ(editor.getHeight(), 950);
}

TEST(MeterEditorStandalone, HasNoSharedFilesAndRemembersNoSize) {
    TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    // JUCE hands this type to the next processor built, so it must be set just before the
    // construction and put back afterwards, or later processors would also count as standalone.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    KirvoMeterProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    std::vector<FakeWebView*> views;
    {
        KirvoMeterEditor editor(processor, [&](const kirvo::WebView::Options& o) {
            auto view = std::make_unique<FakeWebView>(o);
            views.push_back(view.get());
            return view;
        });
        const auto& options = views.front()->sessionOptions();
        EXPECT_TRUE(options.nativeFunctions.empty());
        // Without the shared bank, its initial value must not be offered to the page either.
        for (const auto& [name, value] : options.initialisationData) EXPECT_NE(name, "kirvoLayoutBank");
        EXPECT_NE(options.initialisationData.back().second.find(R"("host":"Standalone","wrapper":"Standalone")"),
                  std::string::npos)
            << options.initialisationData.back().second;
        editor.setSize(1500, 950);
    }
    // The editor is already destroyed here, so a size file would have been written by now.
    EXPECT_EQ(processor.editorSize(), std::make_pair(1500, 950)) << "the project keeps it";
    EXPECT_FALSE(std::filesystem::exists(home.path / ".config")) << "the user's preferences do not";
}

} // namespace
