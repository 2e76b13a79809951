#pragma once

// The settings every web view of ours starts from: the application's pages and the plug-in's
// helper. Main thread only.

#include <webkit2/webkit2.h>

namespace kirvo {

struct WebViewSettingsOptions {
    bool developerExtras = true;
    bool mockCaptureDevices = false; ///< WebKit's mock camera and microphone (test runs only)
};

/// A new settings object (owned by the caller): media streams, no file access from file URLs,
/// media without a gesture, no console lines on standard output, 2D canvases drawn on the CPU, plus
/// the options.
WebKitSettings* newWebViewSettings(const WebViewSettingsOptions& options);

} // namespace kirvo
