#pragma once
// Finding and starting the KIRVO Meter application in its room-host mode: the executable at the
// install path, then desktop entries that declare "X-KIRVO-RerovevRoomHost=true" in
// $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications.

#include <string>
#include <vector>

namespace kirvo::rerovev {

/// Where to look; `fromEnvironment` fills the XDG folders as the specification defines them.
struct RoomHostPlaces {
    std::string installPath;                  ///< the application as installed by this build
    std::vector<std::string> applicationDirs; ///< folders of desktop entries, in search order

    static RoomHostPlaces fromEnvironment(std::string installPath);
};

/// The program of a desktop entry's text when its main group declares the room-host key as true:
/// the first word of "Exec" (quotes removed); empty otherwise.
std::string roomHostProgram(const std::string& desktopEntry);

/// Candidates in order: the install path, then the programs of qualifying entries (each folder's
/// entries in name order). Duplicates are left out.
std::vector<std::string> roomHostCandidates(const RoomHostPlaces& places);

enum class RoomHostStart { notFound, started, failed };

/// Starts the first executable candidate as [path, "--connect-room-host"] (no shell, a new session,
/// stdio on /dev/null, nothing inherited; it is reaped when it exits).
RoomHostStart startRoomHost(const RoomHostPlaces& places);

} // namespace kirvo::rerovev
