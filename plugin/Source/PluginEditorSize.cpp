/*
 * Gives the editors of one process a shared size preferences object, whose delayed writes run on a
 * JUCE timer that it starts and stops through a callback.
 */
#include "PluginEditorSize.h"

#include "common/SpinFlag.h"
#include "common/files/UserPaths.h"

std::shared_ptr<SharedEditorSize> SharedEditorSize::instance() {
    static kirvo::plugin::SpinFlag lock;
    // Weak, so this static does not keep the object alive; after the last holder lets go, the next
    // call makes a new one.
    static std::weak_ptr<SharedEditorSize> shared;
    kirvo::plugin::SpinFlagScope scope(lock);
    auto current = shared.lock();
    if (!current) {
        current = std::make_shared<SharedEditorSize>();
        shared = current;
    }
    return current;
}

SharedEditorSize::SharedEditorSize()
    : preferences_(kirvo::files::editorSizeFile(), kirvo::files::EditorSizePreferences::systemNowUs, [this](int ms) {
        if (ms > 0)
            startTimer(ms);
        else
            stopTimer();
    }) {}
