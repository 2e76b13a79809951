/*
 * Answers a page's dialog at once by a fixed rule when answerThemselves_ is set; otherwise it
 * fills a ScriptDialogText, picks the anchor from what the presenter reports, and turns the
 * presenter's result into the ScriptDialogAnswer handed to done.
 */
#include "shell/ScriptDialogs.h"

namespace kirvo {

ScriptDialogAnswer automaticAnswer(ScriptDialogKind kind) noexcept {
    return ScriptDialogAnswer{kind == ScriptDialogKind::beforeUnload, std::nullopt};
}

DialogAnchor dialogAnchor(bool askingViewHasWindow, bool mainWindowExists) noexcept {
    if (askingViewHasWindow) return DialogAnchor::askingWindow;
    return mainWindowExists ? DialogAnchor::mainWindow : DialogAnchor::application;
}

void ScriptDialogs::run(WebViewRef asking, ScriptDialogKind kind, const std::string& message,
                        const std::string& defaultText, std::function<void(ScriptDialogAnswer)> done) {
    // Here done runs before run returns, and the presenter is not touched.
    if (answerThemselves_) return done(automaticAnswer(kind));
    ScriptDialogText text;
    text.kind = kind;
    text.title = baseTitle_;
    text.message = message;
    // The default text is dropped for kinds other than prompt.
    text.defaultText = kind == ScriptDialogKind::prompt ? defaultText : std::string();
    text.hasCancel = kind != ScriptDialogKind::alert;
    const DialogAnchor anchor = dialogAnchor(presenter_.hasWindow(asking), presenter_.mainWindowExists());
    presenter_.show(text, anchor, asking, [kind, done = std::move(done)](bool ok, std::string field) {
        ScriptDialogAnswer answer{ok, std::nullopt};
        // A cancelled prompt leaves text as nullopt, which differs from an accepted empty field.
        if (kind == ScriptDialogKind::prompt && ok) answer.text = std::move(field);
        done(std::move(answer));
    });
}

} // namespace kirvo
