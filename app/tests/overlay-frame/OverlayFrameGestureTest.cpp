// Presses and drags on the overlay frame view: the grip in the top-right corner resizes with the
// lower-left corner fixed, anywhere else moves, and the window never shrinks below 160 × 120.

#include "overlay-frame/OverlayFrameGesture.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

using Mode = OverlayFrameGesture::Mode;

TEST(OverlayFrameGesture, PressesOnTheGripResizeAndElsewhereMove) {
    struct Case {
        FramePoint at;
        Mode mode;
    };
    // A 400 × 300 view; the grip's hit area is the top-right 20 × 20.
    const Case cases[] = {
        {{390, 10}, Mode::resizing}, // 10 points inside the top-right corner
        {{380, 0}, Mode::resizing},  {{400, 20}, Mode::resizing}, {{200, 150}, Mode::moving}, // the middle
        {{379, 10}, Mode::moving},   {{390, 21}, Mode::moving},   {{10, 10}, Mode::moving},   // top-left: not the grip
    };
    for (const auto& c : cases) {
        OverlayFrameGesture gesture;
        int calls = 0;
        gesture.onResize = [&calls] { ++calls; };
        EXPECT_EQ(gesture.press(c.at, 400, {1000, 1000}), c.mode) << c.at.x << "," << c.at.y;
        EXPECT_EQ(gesture.mode(), c.mode);
        EXPECT_EQ(calls, c.mode == Mode::resizing ? 1 : 0);
        gesture.release();
        EXPECT_EQ(gesture.mode(), Mode::idle);
    }
}

TEST(OverlayFrameGesture, GripDragKeepsTheLowerLeftCornerAndStopsAt160By120) {
    OverlayFrameGesture gesture; // no onResize: the grip still resizes
    ASSERT_EQ(gesture.press({390, 10}, 400, {500, 100}), Mode::resizing);
    gesture.beginResize({100, 100, 400, 300}); // bottom edge at 400
    // Up and right: wider and taller, the top edge follows the pointer.
    EXPECT_EQ(gesture.drag({530, 80}), (FrameRect{100, 80, 430, 320}));
    // Left and down, far: stops at 160 × 120, the bottom edge stays at 400.
    EXPECT_EQ(gesture.drag({0, 900}), (FrameRect{100, 280, 160, 120}));
    gesture.release();
    EXPECT_EQ(gesture.drag({600, 0}), std::nullopt);
}

TEST(OverlayFrameGesture, OnResizeRunsBeforeTheDragAndMovingNeverResizes) {
    OverlayFrameGesture gesture;
    std::vector<std::string> order;
    gesture.onResize = [&] { order.push_back("onResize"); };
    gesture.press({395, 5}, 400, {0, 0});
    order.push_back("begin");
    gesture.beginResize({0, 0, 300, 200});
    EXPECT_EQ(order, (std::vector<std::string>{"onResize", "begin"}));
    gesture.release();
    gesture.press({100, 100}, 400, {0, 0});
    EXPECT_EQ(gesture.drag({50, 50}), std::nullopt);
}

} // namespace
} // namespace kirvo
