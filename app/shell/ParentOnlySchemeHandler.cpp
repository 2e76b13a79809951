/*
 * Forwards a request to the wrapped handler when it comes from the authorized web view, fails it
 * otherwise, and counts both outcomes.
 */
#include "shell/ParentOnlySchemeHandler.h"

namespace kirvo {

void ParentOnlySchemeHandler::start(std::shared_ptr<SchemeTask> task) {
    const WebViewRef from = task->webView();
    const bool child = from != nullptr && from == overlayChild_;
    // Without the null test, a task with no web view would match while authorized_ is still null.
    if (from != nullptr && from == authorized_) {
        ++served_;
        if (child) ++childServed_;
        inner_->start(std::move(task));
        return;
    }
    ++denied_;
    if (child) ++childDenied_;
    task->fail(kRefusalDomain, kUnsupportedUrl);
}

} // namespace kirvo
