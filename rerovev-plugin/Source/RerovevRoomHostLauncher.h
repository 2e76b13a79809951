#pragma once
// The ROOM HOST button's launch: the KIRVO Meter application in its room-host mode.

#include "platform/RoomHostLaunch.h"

#include <functional>

/// Starts the application found at the build's install path or through its desktop entries.
/// `completion` gets false at once when no copy is found; otherwise it runs on the message thread
/// with whether the process started (dropped when the message manager is gone).
void openRerovevRoomHost(std::function<void(bool)> completion);
void openRerovevRoomHost(const kirvo::rerovev::RoomHostPlaces& places, std::function<void(bool)> completion);

/// The install path of the application, fixed when the plug-in is built.
const char* meterInstallPath();
