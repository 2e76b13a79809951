#pragma once

// The gate in front of every custom scheme: only the main web view may use it. The overlay's
// child web view, the secondary windows and any other web view of the same context are refused
// with the URL-loading error "unsupported URL" (code -1002).
//
// Main thread only. The counters only grow.

#include "platform/SchemeTask.h"

#include <cstdint>
#include <memory>

namespace kirvo {

class ParentOnlySchemeHandler final : public SchemeHandler {
public:
    static constexpr std::string_view kRefusalDomain = "url-loading";
    static constexpr int kUnsupportedUrl = -1002;

    explicit ParentOnlySchemeHandler(std::shared_ptr<SchemeHandler> inner) : inner_(std::move(inner)) {}

    /// The one web view allowed (the main web view); null allows none.
    void authorize(WebViewRef view) noexcept { authorized_ = view; }
    /// The overlay panel's web view while it exists, else null (its requests are counted apart).
    void noteOverlayChild(WebViewRef view) noexcept { overlayChild_ = view; }
    bool hasOverlayChild() const noexcept { return overlayChild_ != nullptr; }
    WebViewRef overlayChild() const noexcept { return overlayChild_; }
    /// Whether the gate's child is view; a null view counts as bound exactly when no child is.
    bool isBoundTo(WebViewRef view) const noexcept { return view ? overlayChild_ == view : overlayChild_ == nullptr; }

    std::string_view scheme() const noexcept override { return inner_->scheme(); }
    void start(std::shared_ptr<SchemeTask> task) override;

    SchemeHandler& inner() noexcept { return *inner_; }
    std::int64_t served() const noexcept { return served_; }
    std::int64_t denied() const noexcept { return denied_; }
    std::int64_t childServed() const noexcept { return childServed_; }
    std::int64_t childDenied() const noexcept { return childDenied_; }

private:
    std::shared_ptr<SchemeHandler> inner_;
    WebViewRef authorized_ = nullptr;
    WebViewRef overlayChild_ = nullptr;
    std::int64_t served_ = 0;
    std::int64_t denied_ = 0;
    std::int64_t childServed_ = 0;
    std::int64_t childDenied_ = 0;
};

} // namespace kirvo
