#pragma once

// The plug-in's side of one web view, without JUCE: it sets up the helper's page over the link,
// answers resources on the link's reader thread, and hands page events and native calls to the
// message thread through a poster. When the link dies (helper or web process gone) events are
// dropped, waiting evaluations complete empty and onDied runs once on the message thread.

#include "host/WebViewOptions.h"
#include "link/FrameLink.h"
#include "link/PendingCalls.h"

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace kirvo::webview {

/// Runs a task on the message thread, later.
using MessagePoster = std::function<void(std::function<void()>)>;

class WebViewSession {
public:
    WebViewSession(WebViewOptions options, MessagePoster post);
    /// Shuts the link, joins its reader and reaps the helper (message thread).
    ~WebViewSession();
    WebViewSession(const WebViewSession&) = delete;
    WebViewSession& operator=(const WebViewSession&) = delete;

    /// Starts using link (helperPid when it is a spawned helper's, else -1) and sends the page's
    /// set-up. False when it is already attached or the set-up cannot be sent.
    bool attach(platform::UniqueFd link, pid_t helperPid);

    void goToURL(std::string_view url);
    /// The root under which the resource provider answers.
    static std::string_view resourceProviderRoot() noexcept;
    void setVisible(bool visible) noexcept { visible_ = visible; }
    /// Sends event to the page's listeners while visible and alive; dropped otherwise.
    void emitEventIfBrowserIsVisible(std::string_view event, std::string_view payloadJson);
    /// Runs script in the page; done gets its result as JSON text, or nothing (the script failed
    /// or the page is gone), later on the message thread, or at once when the page is already gone.
    void evaluateJavascript(std::string_view script, EvaluationDone done);

    bool alive() const noexcept { return link_ && link_->open() && !dead_; }
    pid_t helperPid() const noexcept { return helperPid_; }
    /// Message thread, once, when the link dies.
    std::function<void()> onDied;
    /// Message thread, for each finished top-level load (its URL).
    std::function<void(const std::string&)> onLoaded;

private:
    struct Shared {
        WebViewSession* owner = nullptr; ///< message thread only
    };

    void readLoop_();
    void onFrame_(Frame&& frame);
    void dispatchPageEvent_(const std::string& event, const std::string& payload);
    void invokeNative_(const std::string& payload);
    void died_();

    WebViewOptions options_;
    MessagePoster post_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<FrameLink> link_;
    PendingEvaluations evaluations_;
    std::thread reader_;
    pid_t helperPid_ = -1;
    bool visible_ = true;
    bool dead_ = false;
};

} // namespace kirvo::webview
