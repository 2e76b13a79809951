// The application delegate's windows: the secondary windows it makes for the pages, the
// navigation, media and dialog decisions of its web views, the float mode and the preset window
// size.

#include "shell/AppDelegate.h"
#include "shell/WebViewPolicy.h"
#include "shell/WindowSizing.h"

namespace kirvo {

namespace {

// Handed to the dialogs when they are built; nothing else here reads it.
constexpr const char* kBaseTitle = "KIRVO Meter";

} // namespace

// Stores the platform's layers first, because the objects below are built from them. Dialogs and
// float mode are made only where the platform offers that layer, so scriptDialog and
// setWindowFloatMode test for them before use.
void AppDelegate::makeWindowLayers(AppPlatform& platform) {
    layers_ = platform.windowLayers();
    secondary_ = std::make_unique<SecondaryWindows>(layers_.secondary);
    if (layers_.dialogs) dialogs_.emplace(*layers_.dialogs, config_.dialogsAnswerThemselves(), kBaseTitle);
    if (layers_.floating) floatMode_.emplace(*layers_.floating);
}

WebViewRef AppDelegate::createWebView(WebViewRef from, const std::string& uri) {
    // Without a main view or the secondary windows the request gets a null view.
    if (!webView_ || !secondary_) return nullptr;
    // The policy is also told whether the main view itself asked, not just which address was asked
    // for.
    switch (newWindowTarget(uri, from == webView_->ref(), services_.resourceDirectory)) {
    case NewWindowTarget::overlayPanel:
        return overlay_ ? overlay_->makePanel() : nullptr;
    case NewWindowTarget::userGuide:
        return secondary_->request(SecondaryWindows::Kind::userGuide, from);
    case NewWindowTarget::truePeak:
        // Leaves the switch for the return below it, so the function still ends in a value after
        // the last case.
        break;
    }
    return secondary_->request(SecondaryWindows::Kind::truePeak, from);
}

NavigationVerdict AppDelegate::decideNavigation(WebViewRef view, const std::string& uri, bool linkActivated) {
    // The test of view keeps a null view from matching an overlay whose child is null.
    const bool overlayChild = overlay_ && view && overlay_->child() == view;
    // The kirvo:: prefix is needed: inside this member the plain name would find the member and
    // not the free policy function.
    const NavigationVerdict verdict =
        kirvo::decideNavigation({uri, overlayChild, linkActivated}, services_.resourceDirectory);
    // Only openInBrowser has a side effect here. While the application is exiting the verdict is
    // still returned, but no browser is started and no line is logged.
    if (verdict != NavigationVerdict::openInBrowser || exiting_) return verdict;
    // Unattended runs start no browser: the link is written to the log instead.
    if (config_.dialogsAnswerThemselves())
        log(logRecord("info", "link for the browser: " + uri));
    else if (layers_.links)
        layers_.links->open(uri, view);
    return verdict;
}

bool AppDelegate::allowsMediaCapture(const std::string& documentUrl) const {
    return grantsMediaCapture(documentUrl, services_.resourceDirectory);
}

void AppDelegate::scriptDialog(WebViewRef view, ScriptDialogKind kind, const std::string& message,
                               const std::string& defaultText, std::function<void(ScriptDialogAnswer)> done) {
    // With no dialog layer, done is called before this function returns, with the automatic answer
    // for the kind, so the asking script still gets its answer.
    if (!dialogs_) return done(automaticAnswer(kind));
    dialogs_->run(view, kind, message, defaultText, std::move(done));
}

void AppDelegate::setWindowFloatMode(const std::optional<std::string>& mode) {
    if (floatMode_) floatMode_->setMode(mode);
}

// Works in three steps, each of which may end it quietly: there must be a sizer, a current window
// geometry, and a frame worked out from the body and that geometry. If one is lacking, the window
// keeps its frame.
void AppDelegate::applyBoardPresetWindowSize(const JsonValue& body) {
    if (!layers_.sizer) return;
    const auto geometry = layers_.sizer->mainWindowGeometry();
    if (!geometry) return;
    if (const auto frame = boardPresetWindowFrame(body, *geometry)) layers_.sizer->setMainWindowFrame(*frame);
}

} // namespace kirvo
