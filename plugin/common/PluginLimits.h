#pragma once

namespace kirvo::plugin {

/// The most channels the meter plug-in accepts on its one bus (inputs equal outputs).
inline constexpr int kMaxMeterChannels = 17;

/// The meter plug-in editor's default size.
inline constexpr int kEditorDefaultWidth = 1000;
inline constexpr int kEditorDefaultHeight = 620;

/// The editor's background while nothing else is drawn.
inline constexpr unsigned kEditorBackgroundArgb = 0xff0e0f11u;

} // namespace kirvo::plugin
