/*
 * Opens the true peak window through a page message and follows it from its page load through one
 * metering tick to its closing. The editor creates its web views through a factory that records
 * each fake, so `views[0]` is the editor's page and `views[1]` the peak window's. The test plays
 * one silent block and calls the timer by hand.
 */
#include "Source/PluginEditor.h"
#include "Source/PluginEditorPeakWindow.h"
#include "Source/PluginProcessor.h"
#include "WindowManagerAtoms.h"
#include "juce/FakeWebView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using kirvo::test::FakeWebView;

// A real window on the X display; its web views are fakes.
class PeakWindow : public ::testing::Test {
protected:
    PeakWindow()
        : editor(processor, [this](const kirvo::WebView::Options& options) {
            auto view = std::make_unique<FakeWebView>(options);
            views.push_back(view.get());
            return view;
        }) {}

    void meter(const std::string& json) { views.front()->pageEmits("meter", json); }

    // The order matters: the atoms must exist before JUCE opens the display, and `views` before
    // the editor, whose constructor already calls the factory.
    kirvo::test::WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI gui;
    KirvoMeterProcessor processor;
    std::vector<FakeWebView*> views;
    KirvoMeterEditor editor;
};

TEST_F(PeakWindow, OpensOnceShowsTheTruePeakPageAndTakesTheLevels) {
    processor.setStorageJson(R"({"theme":"dark"})");
    meter(R"({"type":"peakWindow"})");
    auto* window = editor.peakWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getName(), juce::String::fromUTF8("KIRVO Meter \xc2\xb7 True Peak"));
    EXPECT_EQ(window->getWidth(), 560);
    EXPECT_EQ(window->getHeight(), 340);
    auto& peak = *views[1];
    ASSERT_EQ(peak.urls.size(), 1u);
    EXPECT_EQ(peak.urls.front(), kirvo::WebView::getResourceProviderRoot() + "ppm.html");
    const auto& options = peak.sessionOptions();
    EXPECT_TRUE(options.listeners.empty());
    EXPECT_EQ(options.userScripts.size(), 1u) << "the storage shim";
    ASSERT_EQ(options.initialisationData.size(), 1u);
    // The stored JSON text reaches the page as a JSON string, hence the second level of escaping.
    EXPECT_EQ(options.initialisationData.front().second, R"("{\"theme\":\"dark\"}")");
    EXPECT_TRUE(peak.pageFetches("/ppm.html")) << "the editor's provider";

    meter(R"({"type":"peakWindow"})");
    EXPECT_EQ(editor.peakWindow(), window) << "a second request only raises it";
    EXPECT_EQ(views.size(), 2u);

    // Only the editor's own page reports ready; the peak page sends nothing and still receives
    // levels.
    views.front()->pageEmits("ready", "{}");
    processor.prepareToPlay(48000.0, 960);
    juce::AudioBuffer<float> buffer(2, 960);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    editor.timerCallback();
    ASSERT_EQ(peak.emitted.size(), 1u);
    EXPECT_EQ(peak.emitted.front().event, "ppm");
    // Digital silence has no finite level in decibels, so both channels arrive as null.
    EXPECT_EQ(peak.emitted.front().payloadJson, R"({"type":"ppm","labels":["L","R"],"levels":[null,null]})");

    window->closeButtonPressed();
    EXPECT_EQ(editor.peakWindow(), nullptr);
    editor.timerCallback();
    EXPECT_EQ(views.front()->emitted.back().event, "capturePlainRms") << "the editor goes on without it";
}

} // namespace
