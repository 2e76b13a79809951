#pragma once

#include "common/files/EditorSizePreferences.h"

#include <juce_events/juce_events.h>

#include <memory>

/// The editor size preferences of the process on a message-thread timer: one instance while any
/// editor holds it, made by the first and flushed when the last lets go.
class SharedEditorSize final : private juce::Timer {
public:
    static std::shared_ptr<SharedEditorSize> instance();

    SharedEditorSize();
    ~SharedEditorSize() override = default;
    kirvo::files::EditorSizePreferences& preferences() noexcept { return preferences_; }

private:
    void timerCallback() override { preferences_.writePending(true); }

    kirvo::files::EditorSizePreferences preferences_; ///< flushes while the timer still exists
};
