#pragma once

namespace kirvo {

/// The "--connect-room-host" process mode: the room-host window and the room service it keeps,
/// no meter and no web view. Runs until the window closes or SIGTERM or SIGINT arrives, then
/// stops the share and the room service and answers 0 (2 without a display).
int runRoomHost();

} // namespace kirvo
