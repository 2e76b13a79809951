/*
 * Sorts new-window requests and navigations by URL, and ties media capture to the application's
 * documents. The functions keep no state: the result follows from the arguments, with
 * resourceDirectory deciding which URLs count as the application's own.
 */
#include "shell/WebViewPolicy.h"

#include "shell/ApplicationUrl.h"
#include "shell/OverlayController.h"
#include "shell/UrlText.h"

namespace kirvo {

namespace {

std::string_view schemeOf(std::string_view uri) {
    const auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
}

} // namespace

NewWindowTarget newWindowTarget(const std::string& uri, bool fromMainView, const std::string& resourceDirectory) {
    // From another view the overlay page falls through to truePeak, since its last component is
    // not "manual.html".
    if (fromMainView && isOverlayPageRequest(uri, resourceDirectory)) return NewWindowTarget::overlayPanel;
    const auto components = urlPathComponents(uri);
    if (!components.empty() && components.back() == "manual.html") return NewWindowTarget::userGuide;
    return NewWindowTarget::truePeak;
}

NavigationVerdict decideNavigation(const NavigationRequest& request, const std::string& resourceDirectory) {
    if (request.uri.empty()) return NavigationVerdict::cancel;
    // Decided before any scheme is looked at, so the overlay child is refused "about" pages as
    // well.
    if (request.overlayChild)
        return isOverlayPageRequest(request.uri, resourceDirectory) ? NavigationVerdict::allow
                                                                    : NavigationVerdict::cancel;
    // Schemes compare without regard to case, as URLs define them.
    const std::string scheme = asciiLowercase(schemeOf(request.uri));
    if (scheme == kResourceScheme || scheme == "about") return NavigationVerdict::allow;
    // Without an activated link, a web URL drops to the cancel below.
    if ((scheme == "https" || scheme == "http") && request.linkActivated) return NavigationVerdict::openInBrowser;
    return NavigationVerdict::cancel;
}

bool grantsMediaCapture(const std::string& documentUrl, const std::string& resourceDirectory) {
    return isApplicationDocument(documentUrl, resourceDirectory);
}

} // namespace kirvo
