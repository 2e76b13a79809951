#pragma once

namespace kirvo::test {

// JUCE looks up the window manager's atoms without creating them and sets a property with a
// missing atom (0), which an X server without a window manager refuses (BadAtom). A test display
// has none, so the atoms are made here; construct this before JUCE opens the display. The
// connection stays open while it lives: the server forgets its atoms when its last client leaves.
class WindowManagerAtoms {
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();
    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

private:
    void* display_ = nullptr;
};

} // namespace kirvo::test
