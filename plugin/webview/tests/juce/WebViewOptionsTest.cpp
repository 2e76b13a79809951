/*
 * Tests the JUCE-facing layer of the web view: the conversion between juce::var and JSON text, and
 * what the options hand to the session. FakeWebView stands in for the real view; the tests play
 * the page by emitting events, calling native functions and fetching paths on it, then look at
 * what the options' callbacks saw or answered.
 */
#include "juce/FakeWebView.h"
#include "juce/VarJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace kirvo {
namespace {

// The var takes shared ownership of the new object. Properties keep the order given, which the
// exact JSON comparisons below rely on.
juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties) {
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties) o->setProperty(name, value);
    return juce::var(o);
}

// Each value must give exactly this text. 9007199254740993 is 2^53 + 1, which a double cannot
// hold, so a detour through double would end in 992. JSON has no infinity or NaN, so both become
// null.
TEST(WebViewVarJson, PayloadsAreWrittenByTheSharedWriter) {
    struct Case {
        const char* what;
        juce::var value;
        std::string json;
    };
    juce::Array<juce::var> list{1, "a"};
    const std::vector<Case> cases{
        {"quote and backslash", juce::var("q\"b\\"), R"("q\"b\\")"},
        {"bell", juce::var(juce::String::fromUTF8("\x07")), R"("\u0007")"},
        {"line separator stays raw JSON", juce::var(juce::String::fromUTF8("\xE2\x80\xA8")), "\"\xE2\x80\xA8\""},
        {"64-bit integer exact", juce::var(juce::int64{9007199254740993}), "9007199254740993"},
        {"shortest double", juce::var(0.1), "0.1"},
        {"infinity", juce::var(-INFINITY), "null"},
        {"NaN", juce::var(std::nan("")), "null"},
        {"void", juce::var(), "null"},
        {"object keeps its order", object({{"z", 1}, {"a", true}}), R"({"z":1,"a":true})"},
        {"array", juce::var(list), R"([1,"a"])"},
    };
    for (const auto& c : cases) EXPECT_EQ(varToJson(c.value), c.json) << c.what;
    EXPECT_TRUE(jsonToVar("{").isVoid());
    EXPECT_EQ(jsonToVar(R"({"n":[1,2]})")["n"][1], juce::var(2));
    // A page event may carry a bare value: the storage map goes as its JSON text.
    EXPECT_EQ(jsonToVar(R"("{\"a\":\"1\"}")"), juce::var(R"({"a":"1"})"));
    EXPECT_EQ(jsonToVar("7"), juce::var(7));
}

// Data and scripts are added alternately but land in two lists, each in the order of its own
// additions.
TEST(WebViewOptions, InitialisationDataAndScriptsReachTheSessionInOrder) {
    test::FakeWebView view(WebView::Options{}
                               .withInitialisationData("kirvoStorage", "{\"a\":1}")
                               .withUserScript("shim()")
                               .withInitialisationData("kirvoHost", object({{"channels", 2}}))
                               .withUserScript("second()"));
    const auto& options = view.sessionOptions();
    ASSERT_EQ(options.initialisationData.size(), 2u);
    EXPECT_EQ(options.initialisationData[0].first, "kirvoStorage");
    // The value was a string that happens to hold JSON, so it is encoded as a string, with its
    // quotes escaped, and not as an object.
    EXPECT_EQ(options.initialisationData[0].second, R"("{\"a\":1}")");
    EXPECT_EQ(options.initialisationData[1].second, R"({"channels":2})");
    EXPECT_EQ(options.userScripts, (std::vector<std::string>{"shim()", "second()"}));
}

TEST(WebViewOptions, ListenersAndNativeFunctionsSeeVarsAndCompleteOnce) {
    juce::var heard;
    juce::Array<juce::var> args;
    std::vector<std::string> results;
    test::FakeWebView view(
        WebView::Options{}
            .withEventListener("meter", [&](const juce::var& payload) { heard = payload; })
            .withNativeFunction("readLayoutBank", [&](const juce::Array<juce::var>& a, NativeFunctionCompletion done) {
                args = a;
                // Two threads race to complete the same call, so either answer may win but one
                // must be dropped. Joining them here means the result is in before pageCalls
                // returns and results is read without a lock.
                std::thread first([done] { done(object({{"raw", "x"}})); });
                std::thread second([done] { done(juce::var(1)); });
                first.join();
                second.join();
            }));
    view.pageEmits("meter", R"({"type":"reset"})");
    EXPECT_EQ(heard["type"], juce::var("reset"));
    ASSERT_TRUE(view.pageCalls("readLayoutBank", R"([3,"b"])", [&](std::string r) { results.push_back(r); }));
    EXPECT_EQ(args.size(), 2);
    EXPECT_EQ(args[1], juce::var("b"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0] == R"({"raw":"x"})" || results[0] == "1") << results[0];
    // A name without a registered function is reported to the caller with false.
    EXPECT_FALSE(view.pageCalls("unknown", "[]", [](std::string) {}));
}

TEST(WebViewOptions, TheResourceProviderAnswersWithItsTypeOrNothing) {
    test::FakeWebView view(
        WebView::Options{}.withResourceProvider([](const juce::String& path) -> std::optional<WebView::Resource> {
            if (path != "/index.html") return std::nullopt;
            return WebView::Resource{{std::byte{'<'}, std::byte{'p'}}, "text/html"};
        }));
    const auto page = view.pageFetches("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->mimeType, "text/html");
    EXPECT_EQ(page->data, (std::vector<std::uint8_t>{'<', 'p'}));
    EXPECT_FALSE(view.pageFetches("/missing.js"));
    EXPECT_EQ(WebView::getResourceProviderRoot(), "juce://juce.backend/");
}

TEST(WebViewOptions, TheFakeDropsEventsWhileHidden) {
    test::FakeWebView view(WebView::Options{});
    view.visibleToPage = false;
    // Nothing is stored for later: of the two events, the one with n = 2 remains after the view is
    // shown again.
    view.emitEventIfBrowserIsVisible("snapshot", object({{"n", 1}}));
    view.visibleToPage = true;
    view.emitEventIfBrowserIsVisible("snapshot", object({{"n", 2}}));
    ASSERT_EQ(view.emitted.size(), 1u);
    EXPECT_EQ(view.emitted[0].payloadJson, R"({"n":2})");
}

} // namespace
} // namespace kirvo
