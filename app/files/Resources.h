#pragma once

// Where the application finds its page and keeps its website data.

#include <string>

namespace kirvo {

/// The application's id: its GTK application name and the prefix of its key-store folder.
inline constexpr const char* applicationId = "org.kirvo.Meter";

/// The resources folder (the one holding web/index.html): the test switch KIRVO_RESOURCE_DIR
/// (made absolute) when it is set and not empty; else the executable's folder when web/ sits beside it (the
/// build tree); else <prefix>/share/kirvo beside the installed executable; else installDir (the
/// build-configured one) when web/ is there; else empty.
std::string resourceDirectory(const char* overrideDir, const std::string& executableDir, const std::string& installDir);

/// "$XDG_DATA_HOME/KIRVO/Meter" (the user data folder GLib reports is passed in).
std::string applicationDataDirectory(const std::string& userDataDir);
/// The LAN key store's folder inside it: the meter and the room-host mode share one pairing key.
std::string applicationKeyStoreDirectory(const std::string& userDataDir);

} // namespace kirvo
