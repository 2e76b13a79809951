/*
 * Makes each window through the host when first asked and keeps it in the slot its Kind indexes; a
 * filled slot is presented again instead of being rebuilt.
 */
#include "shell/SecondaryWindows.h"

namespace kirvo {

SecondaryWindowLook SecondaryWindows::look(Kind kind) {
    if (kind == Kind::userGuide) return {"KIRVO Meter · User Guide", {200, 120, 980, 820}, true, true};
    return {"KIRVO Meter · True Peak", {240, 240, 560, 340}, false, false};
}

WebViewRef SecondaryWindows::view(Kind kind) const noexcept {
    const auto& window = windows_[index(kind)];
    return window ? window->view() : nullptr;
}

WebViewRef SecondaryWindows::request(Kind kind, WebViewRef opener) {
    auto& window = windows_[index(kind)];
    if (window) {
        window->present();
        return nullptr;
    }
    if (!host_) return nullptr;
    window = host_->makeWindow(look(kind), opener);
    // A failed creation leaves the slot empty, so the next request tries again.
    if (!window) return nullptr;
    window->present();
    return window->view();
}

} // namespace kirvo
