#include "Source/PluginEditor.h"
#include "Source/PluginProcessor.h"
#include "WaitUntil.h"
#include "juce/FakeWebView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

TEST_F(MeterEditor, ProgrammeRequestsReachTheDispatcher) {
    page().pageEmits("programme", R"({"kind":"summary","requestId":"7"})");
    ASSERT_EQ(count("programmeReply"), 1);
    EXPECT_EQ(page().emitted.back().payloadJson, R"({"kind":"summary","requestId":"7","status":"bad-argument"})");
    page().pageEmits("programme", R"({"kind":"index","requestId":"8"})");
    ASSERT_EQ(count("programmeReply"), 2);
    EXPECT_NE(page().emitted.back().payloadJson.find(R"("status":"ok")"), std::string::npos);
}

TEST_F(MeterEditor, TheTimerAnswersAPendingLiveSummaryOnceThePageIsReady) {
    playOneSnapshot();
    const auto id = processor.meter().lockProgramme()->programmeArchiveIdentity();
    page().pageEmits("programme", R"({"kind":"session-summary-live","requestId":"9","sourceId":")" + id.sourceId +
                                      R"(","archiveEpoch":")" + std::to_string(id.archiveEpoch) +
                                      R"(","liveGeneration":")" + std::to_string(id.liveGeneration) + R"("})");
    ASSERT_EQ(count("programmeReply"), 0); // pending on the worker
    page().pageEmits("ready", "{}");
    ASSERT_TRUE(kirvo::test::waitUntil([&] {
        editor.timerCallback();
        return count("programmeReply") == 1;
    }));
}

TEST_F(MeterEditor, PageFetchesGoThroughTheProvider) {
    const auto index = page().pageFetches("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mimeType, "text/html");
    EXPECT_FALSE(page().pageFetches("/no-such.js"));
    ASSERT_EQ(page().urls.size(), 1u);
    EXPECT_EQ(page().urls.front(), kirvo::WebView::getResourceProviderRoot());
}

} // namespace
