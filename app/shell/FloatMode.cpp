/*
 * Keeps the main window's floating level in step with the chosen mode. setMode stores the mode and
 * starts or stops the observer, and updateLevel derives the level from the mode and the frontmost
 * window, both right after a change and whenever the observer reports.
 */
#include "shell/FloatMode.h"

#include <algorithm>

namespace kirvo {

bool isWorkstationWindow(const WindowClass& window) noexcept {
    const auto listed = [](const std::string& name) {
        // A window without a class name must not match, so empty names are ruled out first.
        return !name.empty() && std::find(kWorkstationWindowClasses.begin(), kWorkstationWindowClasses.end(), name) !=
                                    kWorkstationWindowClasses.end();
    };
    return listed(window.instance) || listed(window.className);
}

void FloatMode::setMode(const std::optional<std::string>& mode) {
    if (!mode) return;
    if (*mode == "off")
        mode_ = Mode::off;
    else if (*mode == "daw")
        mode_ = Mode::daw;
    else if (*mode == "always")
        mode_ = Mode::always;
    else
        return;
    if (mode_ == Mode::daw) {
        // The host calls back from its own event source; the mode object outlives the observer
        // (stop() runs in the destructor).
        if (!observing_) observing_ = host_.observeActiveWindow([this] { updateLevel(); });
    } else {
        stop();
    }
    // Applies the new mode at once; otherwise "daw" would wait for the next change of the active
    // window.
    updateLevel();
}

void FloatMode::updateLevel() {
    bool floating = mode_ == Mode::always;
    if (mode_ == Mode::daw) {
        const auto front = host_.frontmostWindow();
        floating = front && isWorkstationWindow(*front);
    }
    host_.setMainWindowFloating(floating);
}

void FloatMode::stop() {
    // Makes a repeated call harmless, such as the destructor's after an explicit stop().
    if (!observing_) return;
    observing_ = false;
    host_.stopObserving();
}

} // namespace kirvo
