#pragma once

// The saved manual frame in a small settings file: one JSON object holding the list under
// "kirvo.externalOverlay.manualFrame.v1", written whole through a temporary file and a rename.

#include "host/OverlayHostPorts.h"

#include <string>

namespace kirvo::overlay {

inline constexpr const char* kManualFrameKey = "kirvo.externalOverlay.manualFrame.v1";

// "$XDG_CONFIG_HOME/KIRVO/Meter/overlay-host.json" (the user config folder GLib reports is passed in).
std::string framePreferencesPath(const std::string& userConfigDir);

// load: the list under the key when the file is a JSON object and every element is a number;
// otherwise nothing. save: replaces the file with the list under the key, creating its folder.
FramePreferences framePreferencesFile(std::string path);

} // namespace kirvo::overlay
