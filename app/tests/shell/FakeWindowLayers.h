/*
 * Gives tests an in-memory version of each window service, with settable members for what the
 * system would report and lists or counters for what was asked of it. Dialog answers and changes
 * of the active window are never delivered on their own; the test triggers them through the stored
 * callbacks. The fakes share no state, so a test can use one without the others.
 */
#pragma once

// The window layers as the tests see them: secondary windows, dialogs, the browser, the active
// window and the main window's frame, each recording what it was asked.

#include "platform/WindowServices.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::test {

struct FakeSecondaryWindow final : SecondaryWindow {
    WebViewRef view() const noexcept override { return this; }
    // Counts repeats as well, which shows whether an existing window was presented again. Nothing
    // here sets shown back to false; a test does that itself to imitate a closed window.
    void present() override {
        shown = true;
        ++presented;
    }
    bool visible() const override { return shown; }
    bool shown = false;
    int presented = 0;
};

struct FakeSecondaryHost final : SecondaryWindowHost {
    // Look, opener and window are stored together, so the same index in the three lists describes
    // one window. The caller owns the window, and the pointer in made is valid only while the
    // caller keeps it.
    std::unique_ptr<SecondaryWindow> makeWindow(const SecondaryWindowLook& look, WebViewRef opener) override {
        looks.push_back(look);
        openers.push_back(opener);
        auto window = std::make_unique<FakeSecondaryWindow>();
        made.push_back(window.get());
        return window;
    }
    std::vector<SecondaryWindowLook> looks;
    std::vector<WebViewRef> openers;
    std::vector<FakeSecondaryWindow*> made;
};

struct FakeDialogs final : DialogPresenter {
    struct Shown {
        ScriptDialogText text;
        DialogAnchor anchor;
        WebViewRef asking;
        std::function<void(bool, std::string)> done;
    };
    // The dialog stays unanswered until the test calls the stored done with the choice and the
    // text.
    void show(const ScriptDialogText& d, DialogAnchor a, WebViewRef v,
              std::function<void(bool, std::string)> done) override {
        shown.push_back({d, a, v, std::move(done)});
    }
    // Gives the same answer for whichever view is asked about.
    bool hasWindow(WebViewRef view) const override { return viewHasWindow; }
    bool mainWindowExists() const override { return mainExists; }
    bool viewHasWindow = true;
    bool mainExists = true;
    std::vector<Shown> shown;
};

struct FakeUriOpener final : UriOpener {
    void open(const std::string& uri, WebViewRef) override { opened.push_back(uri); }
    std::vector<std::string> opened;
};

/// The active window is whatever `front` says; changes are delivered by calling activate().
struct FakeFloatHost final : FloatWindowHost {
    std::optional<WindowClass> frontmostWindow() const override { return front; }
    // With haveX false the observer is neither kept nor counted, which imitates a system where the
    // active window can't be watched.
    bool observeActiveWindow(std::function<void()> changed) override {
        if (!haveX) return false;
        ++observersAdded;
        observer = std::move(changed);
        return true;
    }
    // Counts each call, even with no observer set, so one stop too many shows up as a negative
    // observers().
    void stopObserving() override {
        ++observersRemoved;
        observer = nullptr;
    }
    void setMainWindowFloating(bool f) override { floating = f; }
    /// The active window becomes window (nothing: none) and the observer hears it.
    void activate(std::optional<WindowClass> window) {
        // The new window is stored before the observer runs, because an observer that asks
        // frontmostWindow() must get the new answer.
        front = std::move(window);
        if (observer) observer();
    }
    int observers() const { return observersAdded - observersRemoved; }

    bool haveX = true;
    std::optional<WindowClass> front;
    std::function<void()> observer;
    int observersAdded = 0;
    int observersRemoved = 0;
    std::optional<bool> floating;
};

struct FakeSizer final : MainWindowSizer {
    std::optional<MainWindowGeometry> mainWindowGeometry() const override { return geometry; }
    // Records the frame but leaves geometry alone, so a test that needs the window to have moved
    // must set geometry itself.
    void setMainWindowFrame(const OverlayRect& f) override { frames.push_back(f); }
    std::optional<MainWindowGeometry> geometry;
    std::vector<OverlayRect> frames;
};

} // namespace kirvo::test
