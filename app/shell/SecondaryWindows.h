#pragma once

// The User Guide and True Peak windows. Each is made on its first request, hidden (not destroyed)
// when the user closes it, and only shown again by later requests: no new web view, no reload.
// Main thread only.

#include "platform/WindowServices.h"

#include <memory>

namespace kirvo {

class SecondaryWindows {
public:
    enum class Kind { userGuide = 0, truePeak = 1 };

    /// "KIRVO Meter · User Guide": content (200, 120, 980, 820), minimisable, with the
    /// application's navigation policy. "KIRVO Meter · True Peak": content (240, 240, 560, 340),
    /// not minimisable, no navigation policy (it may follow any link; its pages get neither the
    /// bridge nor the camera and microphone unless they are the application's own).
    static SecondaryWindowLook look(Kind kind);

    /// host null: no secondary windows can be made.
    explicit SecondaryWindows(SecondaryWindowHost* host) : host_(host) {}

    /// The first request makes the window, shows it and answers its web view (the page loads into
    /// it); a later one shows the window again and answers null. Null too when it cannot be made.
    WebViewRef request(Kind kind, WebViewRef opener);

    bool exists(Kind kind) const noexcept { return windows_[index(kind)] != nullptr; }
    WebViewRef view(Kind kind) const noexcept;

private:
    static constexpr int index(Kind kind) noexcept { return static_cast<int>(kind); }

    SecondaryWindowHost* host_;
    std::unique_ptr<SecondaryWindow> windows_[2];
};

} // namespace kirvo
