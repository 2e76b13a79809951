// Which titles name a video window, and which window the panel follows.

#include "host/ExternalOverlayVideoWindow.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kirvo::overlay {
namespace {

// After case and diacritics are folded and white space at the ends is trimmed, a title counts when
// it is an accepted name in full, or, as in "Video: Scene 2", a name directly followed by a colon.
// A plural, a word before the name or a space before the colon makes it fail.
TEST(OverlayFollowWindow, Titles) {
    const std::pair<const char*, bool> cases[] = {
        {"video", true},          {"  VID\xc3\x89O WINDOW \n", true}, // diacritics and case folded, white space trimmed
        {"Video: Scene 2", true}, {"MOVIE WINDOW", true},
        {"Movie:", true},         {"videos", false},
        {"my video", false},      {"video window 2", false},
        {"video :x", false},      {"", false},
        {"vid\xff", false}, // not UTF-8
    };
    for (const auto& [title, match] : cases) EXPECT_EQ(ExternalOverlayVideoWindow::matches(title), match) << title;
}

TEST(OverlayFollowWindow, Selection) {
    using W = ExternalOverlayVideoWindow;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<W> windows;
        std::optional<OverlayRect> selected;
    };
    // Windows are measured from the top-left and results from the bottom-left, so y becomes 900 -
    // (y + height): the larger window gives 900 - (20 + 720) = 160. The equal pair is 400 x 300
    // and 300 x 400, both 120000, so list order alone decides.
    const Case cases[] = {
        {"the larger wins",
         {{"Video", {0, 0, 800, 450}}, {"Video", {10, 20, 1280, 720}}},
         OverlayRect{10, 900 - 740, 1280, 720}},
        {"equal areas: the earliest",
         {{"Video", {1, 0, 400, 300}}, {"Movie", {2, 0, 300, 400}}},
         OverlayRect{1, 600, 400, 300}},
        {"too narrow", {{"Video", {0, 0, 150, 400}}}, std::nullopt},
        {"minimised", {{"Video", {0, 0, 800, 450}, true}}, std::nullopt},
        {"not finite", {{"Video", {nan, 0, 800, 450}}}, std::nullopt},
        {"title not matching", {{"Mixer", {0, 0, 800, 450}}}, std::nullopt},
        {"flipped to bottom-left", {{"Video: Take 1", {100, 50, 640, 360}}}, OverlayRect{100, 490, 640, 360}},
        {"none", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(W::select(c.windows, 900), c.selected) << c.name;
}

} // namespace
} // namespace kirvo::overlay
