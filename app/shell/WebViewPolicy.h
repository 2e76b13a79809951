#pragma once

// What the application lets its web views do: which window a page's new-window request makes,
// which navigations a delegated web view may take, who gets the camera and microphone, and the
// file types the open dialog offers. Pure rules; the GTK layer asks them. Main thread only.

#include "platform/WindowServices.h"

#include <array>
#include <string>
#include <string_view>

namespace kirvo {

/// The window a new-window request makes.
enum class NewWindowTarget {
    overlayPanel, ///< "web/overlay.html" asked by the main web view
    userGuide,    ///< a URL whose last path component is "manual.html"
    truePeak,     ///< anything else, a request without a URL included
};

/// fromMainView: the main web view asked. The overlay page counts only as an application URL whose
/// file is resourceDirectory + "/web/overlay.html" (query and fragment are not looked at).
NewWindowTarget newWindowTarget(const std::string& uri, bool fromMainView, const std::string& resourceDirectory);

/// One navigation (or new-window action) of a web view that has the application's policy.
struct NavigationRequest {
    std::string uri;            ///< empty: no URL
    bool overlayChild = false;  ///< the overlay panel's web view
    bool linkActivated = false; ///< a link the user activated (not a script's location change)
};

/// The overlay child keeps only the overlay page; other views allow the application's pages
/// ("kirvo-app") and "about" (file URLs are cancelled: no page is one), send an
/// activated "http"/"https" link to the browser and cancel everything else (other schemes, web
/// URLs reached without a link, no URL).
NavigationVerdict decideNavigation(const NavigationRequest& request, const std::string& resourceDirectory);

/// Camera and microphone go only to the application's own pages (isApplicationDocument). Every
/// other origin is denied.
bool grantsMediaCapture(const std::string& documentUrl, const std::string& resourceDirectory);

/// The file types the open dialog of a page's file input allows, in this order: "audio" stands
/// for every audio type, the others are file name extensions.
inline constexpr std::array<std::string_view, 14> kFileChooserTypes = {
    "audio", "wav", "mp3", "flac", "m4a", "aac", "ogg", "aif", "aiff", "opus", "png", "jpg", "jpeg", "json"};

} // namespace kirvo
