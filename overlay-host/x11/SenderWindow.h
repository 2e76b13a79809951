#pragma once

// kirvo-overlay-send's stand-in for a plug-in host's video window: an X window of the given title
// and geometry carrying this process's _NET_WM_PID, mapped (or marked hidden), optionally moved
// once after a delay.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay::tools {

struct SenderWindowOptions {
    std::string title;
    int x = 100, y = 50, width = 640, height = 360;
    bool minimized = false;
    std::optional<double> moveAfterSeconds;
    int moveX = 0, moveY = 0;
};

// "WxH+X+Y" into options; false when malformed.
bool parseGeometry(std::string_view text, SenderWindowOptions& options);
// "S:X,Y" into options; false when malformed.
bool parseMoveAfter(std::string_view text, SenderWindowOptions& options);

class SenderWindow {
public:
    virtual ~SenderWindow() = default;
};

// `copies` windows as `options` asks, on one connection, each 10 points right of the one before (the first
// is the one that moves); nothing when no X display opens.
std::unique_ptr<SenderWindow> openSenderWindow(const SenderWindowOptions& options, int copies = 1);

} // namespace kirvo::overlay::tools
