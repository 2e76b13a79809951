#pragma once

// The room-host window's widgets as the host drives them (GTK in platform/, a fake in tests).
// Main thread only.

#include "roomhost/RoomHostLook.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

class RoomHostWindow {
public:
    virtual ~RoomHostWindow() = default;
    /// Replaces the interface choice; `selected` is an index of `titles` (ignored when empty).
    virtual void setInterfaces(const std::vector<std::string>& titles, std::size_t selected) = 0;
    /// The index of the chosen interface, if any.
    virtual std::optional<std::size_t> selectedInterface() const = 0;
    virtual bool busFormatOn() const = 0;
    virtual void show(const RoomHostLook& look) = 0;
    /// Puts text on the clipboard and hands it to the clipboard manager, so it outlives the process.
    virtual void copyText(const std::string& text) = 0;
};

} // namespace kirvo
