#pragma once

// A web view without a helper, for tests of the code that drives one: it records what would go
// to the page and lets a test play the page (events, native calls, fetches).

#include "juce/VarJson.h"
#include "juce/WebView.h"

#include <string>
#include <vector>

namespace kirvo::test {

class FakeWebView final : public WebView {
public:
    explicit FakeWebView(const Options& options) : WebView(options, NoHelper{}), session_(options.toSessionOptions()) {}

    struct Emitted {
        std::string event;
        std::string payloadJson;
    };

    void goToURL(const juce::String& url) override { urls.push_back(url); }
    void emitEventJsonIfBrowserIsVisible(const juce::Identifier& event, const std::string& payloadJson) override {
        if (visibleToPage) emitted.push_back({event.toString().toStdString(), payloadJson});
    }
    void evaluateJavascript(const juce::String& script, std::function<void(std::optional<juce::var>)> done) override {
        scripts.push_back(script);
        if (done) done(std::nullopt);
    }

    /// The page emits event with payload (JSON text) to its listeners.
    void pageEmits(const std::string& event, const std::string& payloadJson) {
        for (const auto& [name, listener] : session_.listeners)
            if (name == event && listener) listener(payloadJson);
    }
    /// The page calls native function name with params (a JSON array); complete gets the result.
    bool pageCalls(const std::string& name, const std::string& paramsJson,
                   std::function<void(std::string resultJson)> complete) {
        for (const auto& [fn, function] : session_.nativeFunctions)
            if (fn == name && function) {
                function(paramsJson, webview::NativeCompletion(0, [complete](std::int64_t, std::string result) {
                             complete(std::move(result));
                         }));
                return true;
            }
        return false;
    }
    /// The page fetches path (after the root).
    std::optional<webview::Resource> pageFetches(const std::string& path) const {
        return session_.resourceProvider ? session_.resourceProvider(path) : std::nullopt;
    }
    const webview::WebViewOptions& sessionOptions() const { return session_; }

    bool visibleToPage = true;
    std::vector<juce::String> urls;
    std::vector<Emitted> emitted;
    std::vector<juce::String> scripts;

private:
    webview::WebViewOptions session_;
};

} // namespace kirvo::test
