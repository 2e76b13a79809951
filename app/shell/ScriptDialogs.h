#pragma once

// The page's JavaScript dialogs (alert, confirm, prompt). In unattended runs they answer
// themselves at once; otherwise a native dialog shows them, modal and attached to the window of
// the web view that asked, else to the main window, else to the whole application (GTK has no
// sheets). Every dialog's completion is called exactly once. Main thread only.

#include "platform/WindowServices.h"

#include <functional>
#include <optional>
#include <string>

namespace kirvo {

/// The unattended answers: alert completes, confirm false, prompt null; leaving a page is
/// allowed (nothing may hold an unattended run on a page).
ScriptDialogAnswer automaticAnswer(ScriptDialogKind kind) noexcept;

/// Where a shown dialog sits.
DialogAnchor dialogAnchor(bool askingViewHasWindow, bool mainWindowExists) noexcept;

class ScriptDialogs {
public:
    ScriptDialogs(DialogPresenter& presenter, bool answerThemselves, std::string baseTitle)
        : presenter_(presenter), answerThemselves_(answerThemselves), baseTitle_(std::move(baseTitle)) {}

    /// One dialog of a page; done is called once, at once in unattended runs.
    void run(WebViewRef asking, ScriptDialogKind kind, const std::string& message, const std::string& defaultText,
             std::function<void(ScriptDialogAnswer)> done);

private:
    DialogPresenter& presenter_;
    bool answerThemselves_;
    std::string baseTitle_;
};

} // namespace kirvo
