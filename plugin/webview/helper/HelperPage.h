#pragma once

// The helper's page: one WebKitGTK web view in a GtkPlug, its "juce" scheme answered by the
// plug-in over the link, its "__JUCE__" channel taken only from the top document under the
// resource root, every other navigation and every new window refused. Main thread only.

#include "link/FrameLink.h"
#include "platform/SchemeTask.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kirvo::webview {

class HelperPage final : public SchemeHandler {
public:
    /// `trace` (not owned; null for none) gets one line per refusal and per event either way.
    HelperPage(FrameLink& link, unsigned long parentWindow, std::FILE* trace);
    ~HelperPage() override;
    HelperPage(const HelperPage&) = delete;
    HelperPage& operator=(const HelperPage&) = delete;

    /// Acts on one frame from the plug-in.
    void handle(Frame&& frame);
    /// True once the page can no longer work (web process gone, plug closed).
    bool finished() const noexcept { return finished_; }
    void setOnFinished(std::function<void()> onFinished) { onFinished_ = std::move(onFinished); }

    std::string_view scheme() const noexcept override;
    void start(std::shared_ptr<SchemeTask> task) override;

private:
    void installScripts_();
    void onMessage_(const std::string& url, bool isMain, bool opened, const std::string& body);
    void finish_();
    void trace_(const std::string& line) const;
    static gboolean onDecidePolicy_(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void onLoadChanged_(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void onWebProcessTerminated_(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);

    FrameLink& link_;
    std::FILE* traceFile_;
    GtkWidget* plug_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::vector<std::pair<std::string, std::string>> initData_;
    std::vector<std::string> userScripts_;
    bool scriptsInstalled_ = false;
    std::map<std::uint64_t, std::shared_ptr<SchemeTask>> requests_;
    std::uint64_t nextRequest_ = 1;
    bool finished_ = false;
    std::function<void()> onFinished_;
};

} // namespace kirvo::webview
