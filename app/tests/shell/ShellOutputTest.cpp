/*
 * Pins down the exact text of two outputs: prefixed JSON lines written to a file descriptor, and
 * JavaScript snippets built for a page. The line writer is run against a pipe and read back, while
 * the script builders return text that is compared directly. Numbers that JSON cannot hold become
 * null in lines and dispatched events, but make a plain call yield no script.
 */
#include "shell/LineWriter.h"
#include "shell/PageScripts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unistd.h>

namespace kirvo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(LineWriter, SortsKeysSanitisesAndWritesWholeLines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // The scope ends the writer before the pipe is read, so its three lines must be written
        // out by then.
        LineWriter writer(fds[1]);
        writer.writeLine(kLogPrefix, JsonValue(JsonValue::Object{{"z", 1}, {"type", "log"}, {"a", kInf}}));
        writer.writeLine(kSelfTestPrefix, JsonValue(JsonValue::Array{1}));
        writer.log("warn", "w");
    }
    ::close(fds[1]);
    std::string text(4096, '\0');
    text.resize(static_cast<std::size_t>(::read(fds[0], text.data(), text.size())));
    ::close(fds[0]);
    // Keys given as z, type, a come out as a, type, z. Infinity turns into null, and a payload
    // that is an array, not an object, is written as {}.
    EXPECT_EQ(text, "KIRVO-LOG {\"a\":null,\"type\":\"log\",\"z\":1}\n"
                    "KIRVO-SELFTEST {}\n"
                    "KIRVO-LOG {\"level\":\"warn\",\"msg\":\"w\",\"type\":\"log\"}\n");
}

TEST(PageScripts, EventAndCallTexts) {
    const JsonValue payload(JsonValue::Object{{"v", std::nan("")}, {"ok", true}, {"s", "it's"}});
    // Keys keep the order they were given here, unlike in the line writer. The apostrophe needs no
    // escape because JSON strings stand in double quotes.
    EXPECT_EQ(dispatchScript("scriptSnapshot", payload),
              "void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('scriptSnapshot', "
              "{\"v\":null,\"ok\":true,\"s\":\"it's\"}))");
    // A payload that is not an object gives no script.
    EXPECT_FALSE(dispatchScript("x", JsonValue("text")));
    EXPECT_EQ(callScript("kirvoOpenURL", {"kirvo-file://local/T/a.wav", "a.wav"}),
              "void window.kirvoOpenURL.apply(null, [\"kirvo-file://local/T/a.wav\",\"a.wav\"])");
    // The call form does not sanitise: an argument it cannot write drops the call.
    EXPECT_FALSE(callScript("kirvoPresent", {JsonValue(JsonValue::Object{{"x", kInf}})}));
}

TEST(PageScripts, LoaderQuotesTheUrlAndIdentityNamesUnknownVersions) {
    // The URL ends up inside a JavaScript string literal, so its quote and backslash must each
    // gain a backslash.
    EXPECT_EQ(scriptLoader("kirvo-file://local/T/a\"b\\.js"),
              "(function(){var s=document.createElement('script');s.src=\"kirvo-file://local/T/a\\\"b\\\\.js\";"
              "s.async=false;document.head.appendChild(s);})();");
    EXPECT_EQ(identityScript("", "7"),
              R"(window.__kirvoNative = {"version":1,"appVersion":"unknown","appBuild":"7"};)");
}

} // namespace
} // namespace kirvo
