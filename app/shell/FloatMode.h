#pragma once

// The float mode of the main window ("windowFloat"): "off" keeps it at the normal level, "always"
// above the other windows, "daw" above them only while a digital audio workstation is the active
// window. In "daw" one observer follows the active window; it is removed on "off", "always" and
// at termination. The mode lives only in memory. Main thread only.

#include "platform/WindowServices.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo {

/// The WM_CLASS names of the workstations of mode "daw" that run on Linux (the others of the
/// original list have no Linux build). A window matches when either of its two names is in the
/// table, exactly and case-sensitively.
inline constexpr std::array<std::string_view, 4> kWorkstationWindowClasses = {"REAPER", "reaper", "Studio One",
                                                                              "studioone"};

/// Whether window is one of the workstations.
bool isWorkstationWindow(const WindowClass& window) noexcept;

class FloatMode {
public:
    enum class Mode { off = 0, daw = 1, always = 2 };

    explicit FloatMode(FloatWindowHost& host) : host_(host) {}
    ~FloatMode() { stop(); }
    FloatMode(const FloatMode&) = delete;
    FloatMode& operator=(const FloatMode&) = delete;

    /// "off", "daw" or "always"; anything else (or nothing) changes nothing.
    void setMode(const std::optional<std::string>& mode);
    /// Recomputes the main window's level: floating for "always", and for "daw" while the active
    /// window is a workstation (the meter's own window, another window, or none: normal).
    void updateLevel();
    /// Removes the observer (termination).
    void stop();

    Mode mode() const noexcept { return mode_; }
    bool observing() const noexcept { return observing_; }

private:
    FloatWindowHost& host_;
    Mode mode_ = Mode::off;
    bool observing_ = false;
};

} // namespace kirvo
