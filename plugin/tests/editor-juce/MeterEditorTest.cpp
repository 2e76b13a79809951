#include "Source/PluginEditor.h"
#include "Source/PluginEditorRerovev.h"
#include "Source/PluginProcessor.h"
#include "juce/FakeWebView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kirvo::test::FakeWebView;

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
        return static_cast<int>(std::ranges::count(page().emitted, event, &FakeWebView::Emitted::event));
    }
    void meter(const std::string& json) { page().pageEmits("meter", json); }
    /// The result JSON of a native call that completes at once.
    std::string callAtOnce(const std::string& function, const std::string& params) {
        std::string result = "<none>";
        EXPECT_TRUE(page().pageCalls(function, params, [&](std::string json) { result = std::move(json); }));
        return result;
    }
    void playOneSnapshot() {
        processor.prepareToPlay(48000.0, 960);
        juce::AudioBuffer<float> buffer(2, 960);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    KirvoMeterProcessor processor;
    std::vector<FakeWebView*> views;
    KirvoMeterEditor editor;
};

TEST_F(MeterEditor, NothingPeriodicBeforeReadyAndLayoutAgainAfterEachReady) {
    playOneSnapshot();
    editor.timerCallback();
    EXPECT_TRUE(page().emitted.empty());

    page().pageEmits("ready", "{}");
    editor.timerCallback();
    EXPECT_EQ(count("transportSync"), 1);
    EXPECT_EQ(count("layout"), 1);
    EXPECT_EQ(count("snapshot"), 1);
    const auto snapshot = std::ranges::find(page().emitted, std::string("snapshot"), &FakeWebView::Emitted::event);
    EXPECT_EQ(snapshot->payloadJson.find("plainRms"), std::string::npos);

    editor.timerCallback(); // nothing changed, no fresh snapshot
    EXPECT_EQ(page().emitted.size(), 3u);
    page().pageEmits("ready", "{}");
    editor.timerCallback();
    EXPECT_EQ(count("layout"), 2);
    EXPECT_EQ(count("transportSync"), 1);
}

TEST_F(MeterEditor, TransportSyncEchoesAnAcceptedModeOnly) {
    page().pageEmits("ready", "{}");
    editor.timerCallback();
    meter(R"({"type":"transportSync","mode":"Pause"})");
    editor.timerCallback();
    EXPECT_EQ(count("transportSync"), 1);
    meter(R"({"type":"transportSync","mode":"pause-reset"})");
    editor.timerCallback();
    ASSERT_EQ(count("transportSync"), 2);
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
    meter(R"({"type":"features"})");
    EXPECT_FALSE(processor.meter().levelsEnabled());
    meter(R"({"type":"spl"})");
    meter("[]");
}

TEST_F(MeterEditor, ProgrammeRequestsAreAnsweredAsAnUnknownKind) {
    page().pageEmits("programme", R"({"kind":"summary","requestId":"7"})");
    page().pageEmits("programme", R"({"kind":"summary"})"); // nothing to match a reply to
    ASSERT_EQ(count("programmeReply"), 1);
    EXPECT_EQ(page().emitted.back().payloadJson, R"({"kind":"summary","requestId":"7","status":"bad-argument"})");
}

TEST_F(MeterEditor, PageFetchesGoThroughTheProvider) {
    const auto index = page().pageFetches("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mimeType, "text/html");
    EXPECT_FALSE(page().pageFetches("/no-such.js"));
    ASSERT_EQ(page().urls.size(), 1u);
    EXPECT_EQ(page().urls.front(), kirvo::WebView::getResourceProviderRoot());
}

TEST_F(MeterEditor, RerovevFunctionsAndRouteFlagAreOfferedOutsideTheStandaloneWrapper) {
    const auto& options = page().sessionOptions();
    std::vector<std::string> functions;
    for (const auto& [name, function] : options.nativeFunctions) functions.push_back(name);
    EXPECT_EQ(functions, (std::vector<std::string>{"readRerovevSource", "resetRerovevRoute", "rerovevHeal"}));
    const auto flag = std::ranges::find(options.initialisationData, std::string("kirvoRerovevRoute"),
                                        [](const auto& item) { return item.first; });
    ASSERT_NE(flag, options.initialisationData.end());
    EXPECT_EQ(flag->second, "true");

    // Refused arguments answer at once: no value for reads and heals, false for a reset.
    const std::string none = callAtOnce("readRerovevSource", R"(["kirvo:connect:shared|m|main",0])");
    EXPECT_EQ(callAtOnce("readRerovevSource", R"(["kirvo:connect:shared|m|main","16"])"), none);
    EXPECT_EQ(callAtOnce("rerovevHeal", R"(["kirvo:connect:shared|s|main","info","1","2"])"), none);
    EXPECT_EQ(callAtOnce("resetRerovevRoute", R"(["kirvo:connect:shared|m|main","007","1"])"), "false");
    EXPECT_NE(none, "false");
}

TEST_F(MeterEditor, RerovevPageValuesCrossInBothDirections) {
    juce::Array<juce::var> args{juce::var("uid"), juce::var(4096), juce::var(juce::int64(7)),
                                juce::var(2.5),   juce::var(true), juce::var()};
    EXPECT_EQ(kirvo::editor::rerovevPageArgs(args),
              (std::vector<kirvo::rerovev::PageArg>{std::string("uid"), 4096.0, 7.0, 2.5, std::monostate{},
                                                    std::monostate{}}));

    using Kind = kirvo::rerovev::NativeResult::Kind;
    const auto object = kirvo::editor::rerovevPageResult({Kind::Json, false, R"({"sourceId":"main","n":3})"});
    EXPECT_EQ(object["sourceId"].toString(), "main");
    EXPECT_EQ(static_cast<int>(object["n"]), 3);
    EXPECT_TRUE(kirvo::editor::rerovevPageResult({Kind::Json, false, "ERR unavailable"}).isVoid());
    EXPECT_TRUE(kirvo::editor::rerovevPageResult({}).isVoid());
    EXPECT_EQ(kirvo::editor::rerovevPageResult({Kind::Name, false, "rerovev-read-1.bin"}).toString(),
              "rerovev-read-1.bin");
    const auto yes = kirvo::editor::rerovevPageResult({Kind::Boolean, true, {}});
    EXPECT_TRUE(yes.isBool() && static_cast<bool>(yes));
}

} // namespace
