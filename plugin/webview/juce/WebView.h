#pragma once

// The plug-in's web view: a juce::Component that embeds kirvo-webview-helper's page (WebKitGTK in
// a GtkPlug) through XEmbed. It gives the page user scripts, initialisation data, event
// listeners, native functions and a resource provider, and sends it events and scripts. Message
// thread only, except where said.
//
// The helper is found beside the shared object that holds this code (the plug-in's bundle) and
// started when the view is created. When it is missing or dies, or its web process ends, the
// view paints 0xff0e0f11, events are dropped and waiting calls complete empty; the destructor
// reaps it.

#include "host/WebViewSession.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kirvo {

/// Completes one native call of the page; callable once, from any thread (later calls do nothing).
using NativeFunctionCompletion = std::function<void(const juce::var& result)>;

class WebView : public juce::Component {
public:
    struct Resource {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    class Options {
    public:
        /// A script run at document start in the top document, after window.__JUCE__, in order.
        Options withUserScript(const juce::String& script) const;
        /// Reaches the page as window.__JUCE__.initialisationData[name][0].
        Options withInitialisationData(const juce::String& name, const juce::var& value) const;
        Options withEventListener(const juce::Identifier& event, std::function<void(const juce::var&)> listener) const;
        Options
        withNativeFunction(const juce::Identifier& name,
                           std::function<void(const juce::Array<juce::var>&, NativeFunctionCompletion)> function) const;
        /// Called on any thread with the path after the root ("/index.html"); nothing answers 404.
        Options withResourceProvider(std::function<std::optional<Resource>(const juce::String&)> provider) const;

        /// The options in the form the session takes.
        webview::WebViewOptions toSessionOptions() const;

    private:
        std::vector<juce::String> scripts_;
        std::vector<std::pair<juce::String, juce::var>> initData_;
        std::vector<std::pair<juce::Identifier, std::function<void(const juce::var&)>>> listeners_;
        std::vector<
            std::pair<juce::Identifier, std::function<void(const juce::Array<juce::var>&, NativeFunctionCompletion)>>>
            functions_;
        std::function<std::optional<Resource>(const juce::String&)> provider_;
    };

    explicit WebView(const Options& options);
    ~WebView() override;

    virtual void goToURL(const juce::String& url);
    /// The root under which the resource provider answers ("juce://juce.backend/").
    static juce::String getResourceProviderRoot();
    /// Sends event to the page's listeners; dropped while the view is not showing or the page is gone.
    virtual void emitEventIfBrowserIsVisible(const juce::Identifier& event, const juce::var& payload);
    /// The same with a payload already written as JSON text (the shared writer's).
    virtual void emitEventJsonIfBrowserIsVisible(const juce::Identifier& event, const std::string& payloadJson);
    /// Runs script in the page; done (message thread) gets the result, or nothing when the script
    /// failed or the page is gone.
    virtual void evaluateJavascript(const juce::String& script, std::function<void(std::optional<juce::var>)> done);

    /// False once the helper or its page is gone (or never started).
    bool isPageAlive() const noexcept;
    /// The helper's process id (its process group's too); -1 when none was started.
    pid_t helperProcessId() const noexcept { return session_ ? session_->helperPid() : -1; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    static constexpr juce::uint32 kFallbackArgb = 0xff0e0f11u;

protected:
    /// A view without a helper, for FakeWebView.
    struct NoHelper {};
    WebView(const Options& options, NoHelper);

private:
    void updateShowing_();

    std::unique_ptr<juce::XEmbedComponent> embed_;
    std::unique_ptr<webview::WebViewSession> session_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebView)
};

} // namespace kirvo
