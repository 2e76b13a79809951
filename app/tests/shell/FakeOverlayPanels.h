/*
 * Keeps the state of an overlay panel in plain members and hands the panel's callbacks to the
 * test. FakePanels makes the panels, gives ownership to the caller and keeps a pointer to the
 * newest, through which a test fires events or the resize callback. The count of closes lives in
 * the host, so it can still be read after a panel is gone.
 */
#pragma once

// The overlay panel layer as the tests see it: records what the controller asks of a panel.

#include "platform/OverlayPanel.h"

#include <functional>
#include <memory>
#include <vector>

namespace kirvo::test {

struct FakePanel final : OverlayPanel {
    // closes refers to the counter in FakePanels, so the host must outlive the panels it made.
    explicit FakePanel(OverlayPanelEvents e, int& closes) : events(std::move(e)), closes(closes) {}
    WebViewRef child() const noexcept override { return this; }
    std::int64_t childObjectId() const noexcept override { return 77; }
    void orderFront() override { shown = true; }
    void orderOut() override { shown = false; }
    bool visible() const override { return shown; }
    void setFrame(const OverlayRect& f) override { frames.push_back(f); }
    void setClickThrough(bool c) override { clickThrough = c; }
    // Removing first keeps the count at one however often this is called: a second call goes from
    // 1 to 0 and back to 1, with the new callback replacing the old.
    void showFrameView(std::function<void()> onResize) override {
        removeFrameView();
        grip = std::move(onResize);
        ++frameViews;
    }
    void removeFrameView() override {
        if (frameViews) --frameViews;
        grip = nullptr;
    }
    int numFrameViews() const override { return frameViews; }
    // Counts the call and leaves shown as it was, so visibility has to be checked through
    // orderOut().
    void close() override { ++closes; }

    OverlayPanelEvents events;
    int& closes;
    bool shown = false;
    bool clickThrough = false;
    int frameViews = 0;
    std::function<void()> grip;
    std::vector<OverlayRect> frames;
};

struct FakePanels final : OverlayPanelHost {
    std::unique_ptr<OverlayPanel> makePanel(OverlayPanelEvents events) override {
        auto panel = std::make_unique<FakePanel>(std::move(events), closes);
        last = panel.get();
        return panel;
    }
    OverlayRect visibleArea() const override { return area; }
    MainWindowState mainWindow() const override { return {true, true, 5}; }
    OverlayRect area{0, 30, 1000, 500};
    // Not owning: it dangles once the caller destroys the panel, so read what is needed before
    // that.
    FakePanel* last = nullptr;
    int closes = 0;
};

} // namespace kirvo::test
