/*
 * Checks the Rerovev bridge between the editor and its web page: what the page is offered at
 * creation, how refused calls are answered, and how values are converted in both directions. The
 * fixture builds a real processor and editor around a fake web view and keeps a pointer to it in
 * `page`. Native functions are called through that fake, while the conversion functions are called
 * directly.
 */
#include "Source/PluginEditor.h"
#include "Source/PluginEditorRerovev.h"
#include "Source/PluginProcessor.h"
#include "juce/FakeWebView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kirvo::rerovev::NativeResult;
using kirvo::test::FakeWebView;

class MeterEditorRerovev : public ::testing::Test {
protected:
    MeterEditorRerovev()
        : editor(processor, [this](const kirvo::WebView::Options& options) {
            auto view = std::make_unique<FakeWebView>(options);
            page = view.get();
            return view;
        }) {}

    /// The result JSON of a call that completes at once.
    std::string call(const std::string& function, const std::string& params) {
        // The callback writes to this local, so the call must finish before the function returns;
        // the placeholder remains if no answer came.
        std::string result = "<none>";
        EXPECT_TRUE(page->pageCalls(function, params, [&](std::string json) { result = std::move(json); }));
        return result;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    KirvoMeterProcessor processor;
    // Must stand before `editor`: the editor's constructor runs the factory that sets it, and a
    // later initialiser would put it back to null.
    FakeWebView* page = nullptr;
    KirvoMeterEditor editor;
};

TEST_F(MeterEditorRerovev, FunctionsAndRouteFlagAreOfferedOutsideTheStandaloneWrapper) {
    const auto& options = page->sessionOptions();
    std::vector<std::string> functions;
    for (const auto& [name, function] : options.nativeFunctions) functions.push_back(name);
    EXPECT_EQ(functions, (std::vector<std::string>{"readRerovevSource", "resetRerovevRoute", "rerovevHeal"}));
    const auto flag = std::ranges::find(options.initialisationData, std::string("kirvoRerovevRoute"),
                                        [](const auto& item) { return item.first; });
    ASSERT_NE(flag, options.initialisationData.end());
    EXPECT_EQ(flag->second, "true");

    // Refused arguments answer at once: no value for reads and heals, false for a reset.
    const std::string none = call("readRerovevSource", R"(["kirvo:connect:shared|m|main",0])");
    // The first refusal serves as the reference for the others, so the test does not depend on how
    // an absent value is written.
    EXPECT_EQ(call("readRerovevSource", R"(["kirvo:connect:shared|m|main","16"])"), none);
    EXPECT_EQ(call("rerovevHeal", R"(["kirvo:connect:shared|s|main","info","1","2"])"), none);
    EXPECT_EQ(call("resetRerovevRoute", R"(["kirvo:connect:shared|m|main","007","1"])"), "false");
    EXPECT_NE(none, "false");
}

TEST_F(MeterEditorRerovev, PageValuesCrossInBothDirections) {
    // Both integer widths and the fraction arrive as double, while a boolean and a void value both
    // arrive as `monostate`.
    juce::Array<juce::var> args{juce::var("uid"), juce::var(4096), juce::var(juce::int64(7)),
                                juce::var(2.5),   juce::var(true), juce::var()};
    EXPECT_EQ(kirvo::editor::rerovevPageArgs(args),
              (std::vector<kirvo::rerovev::PageArg>{std::string("uid"), 4096.0, 7.0, 2.5, std::monostate{},
                                                    std::monostate{}}));

    using Kind = NativeResult::Kind;
    const auto object = kirvo::editor::rerovevPageResult({Kind::Json, false, R"({"sourceId":"main","n":3})"});
    EXPECT_EQ(object["sourceId"].toString(), "main");
    EXPECT_EQ(static_cast<int>(object["n"]), 3);
    // Text that does not parse as JSON gives void and is not handed on as a string.
    EXPECT_TRUE(kirvo::editor::rerovevPageResult({Kind::Json, false, "ERR unavailable"}).isVoid());
    EXPECT_TRUE(kirvo::editor::rerovevPageResult({}).isVoid());
    EXPECT_EQ(kirvo::editor::rerovevPageResult({Kind::Name, false, "rerovev-read-1.bin"}).toString(),
              "rerovev-read-1.bin");
    const auto yes = kirvo::editor::rerovevPageResult({Kind::Boolean, true, {}});
    EXPECT_TRUE(yes.isBool() && static_cast<bool>(yes));
}

} // namespace
