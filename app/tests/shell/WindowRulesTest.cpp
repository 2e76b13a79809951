// The pure window rules: which window a page's request makes, which navigations a view may take,
// who gets the microphone, the preset window frame and the float mode over a fake active window.

#include "FakeWindowLayers.h"
#include "shell/FloatMode.h"
#include "shell/WebViewPolicy.h"
#include "shell/WindowSizing.h"

#include <gtest/gtest.h>

#include <limits>

namespace kirvo {
namespace {

// Checks URL and window geometry decisions by calling plain functions with tables of inputs, and
// the float mode by driving a fake host and reading back what it recorded. The URL tests pass kRes
// as the resource root; its space makes a match depend on decoding %20 in the page's URL. The
// sizing tests build a geometry with plainScreen, a request body with size, and compare the
// resulting frame. The float tests construct the host before the FloatMode that uses it, so the
// mode is destroyed first.
const std::string kRes = "/opt/kirvo res";

// Order matters here: the overlay page counts only under the resource root and from the main view,
// and the same page from another view falls through to truePeak. The guide is recognised by its
// last path component on whatever host, after the query, fragment and a trailing slash are set
// aside, so xmanual.html does not match.
TEST(WebViewPolicy, NewWindowRequestsPickTheOverlayOnlyFromTheMainViewThenTheGuideThenTruePeak) {
    struct Case {
        const char* uri;
        bool fromMain;
        NewWindowTarget target;
    } cases[] = {
        {"kirvo-app://local/opt/kirvo%20res/web/overlay.html#n", true, NewWindowTarget::overlayPanel},
        {"kirvo-app://local/opt/kirvo%20res/web/overlay.html", false, NewWindowTarget::truePeak},
        {"kirvo-app://local/elsewhere/web/overlay.html", true, NewWindowTarget::truePeak},
        {"kirvo-app://local/opt/kirvo%20res/web/manual.html?x#y", true, NewWindowTarget::userGuide},
        {"https://example.org/docs/manual.html", false, NewWindowTarget::userGuide},
        {"kirvo-app://local/opt/kirvo%20res/web/manual.html/", true, NewWindowTarget::userGuide},
        {"kirvo-app://local/opt/kirvo%20res/web/ppm.html", true, NewWindowTarget::truePeak},
        {"kirvo-app://local/opt/kirvo%20res/web/xmanual.html", true, NewWindowTarget::truePeak},
        {"", true, NewWindowTarget::truePeak},
    };
    for (const auto& c : cases) EXPECT_EQ(newWindowTarget(c.uri, c.fromMain, kRes), c.target) << c.uri;
}

TEST(WebViewPolicy, NavigationsKeepEachViewOnItsOwnPages) {
    using V = NavigationVerdict;
    struct Case {
        const char* uri;
        bool overlayChild;
        bool link;
        V verdict;
    } cases[] = {
        {"", false, true, V::cancel},
        {"kirvo-app://local/opt/kirvo%20res/web/index.html", false, false, V::allow},
        {"KIRVO-APP://local/tmp/x.html", false, false, V::allow},            // the scheme handler confines it
        {"file:///opt/kirvo%20res/web/index.html", false, false, V::cancel}, // no page is a file URL
        {"about:blank", false, false, V::allow},
        {"https://example.org/", false, true, V::openInBrowser},
        {"http://example.org/", false, true, V::openInBrowser},
        {"https://example.org/", false, false, V::cancel}, // a script's location change
        {"mailto:a@example.org", false, true, V::cancel},
        {"kirvo-file://local/x", false, true, V::cancel},
        {"data:text/html,x", false, false, V::cancel},
        // The overlay child keeps only the overlay page.
        {"kirvo-app://local/opt/kirvo%20res/web/overlay.html#n", true, false, V::allow},
        {"kirvo-app://local/opt/kirvo%20res/web/index.html", true, false, V::cancel},
        {"about:blank", true, false, V::cancel},
        {"https://example.org/", true, true, V::cancel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideNavigation({c.uri, c.overlayChild, c.link}, kRes), c.verdict) << c.uri << " " << c.overlayChild;
}

TEST(WebViewPolicy, OnlyTheApplicationsOwnDocumentsGetTheMicrophone) {
    EXPECT_TRUE(grantsMediaCapture("kirvo-app://local/opt/kirvo%20res/web/index.html", kRes));
    EXPECT_TRUE(grantsMediaCapture("kirvo-app://local/opt/kirvo%20res/web/ppm.html?a#b", kRes));
    // Two of these look close to the root: "kirvo%20resx" shares its text prefix but is another
    // folder, and "/../etc" starts inside it and then climbs out. A bare prefix comparison would
    // grant both.
    for (const char* url :
         {"https://example.org/", "http://127.0.0.1:8000/web/index.html", "about:blank",
          "kirvo-app://local/opt/kirvo%20resx/web/index.html", "kirvo-app://local/opt/kirvo%20res/../etc/x.html",
          "kirvo-app://local/tmp/page.html", "data:text/html,x", ""})
        EXPECT_FALSE(grantsMediaCapture(url, kRes)) << url;
    EXPECT_FALSE(grantsMediaCapture("kirvo-app://local/opt/kirvo%20res/web/index.html", ""));
    EXPECT_EQ(kFileChooserTypes.front(), "audio");
    EXPECT_EQ(kFileChooserTypes.back(), "json");
}

// A 1920 × 1080 monitor with a 30-pixel panel at the top, a window without decorations.
MainWindowGeometry plainScreen(OverlayRect frame) {
    // In order: the work area (1080 less the 30-pixel panel leaves 1050), the current frame, the
    // decoration width and height, and the minimum content size.
    return MainWindowGeometry{{0, 30, 1920, 1050}, frame, 0, 0, 980, 620};
}

// Takes JsonValue rather than numbers so that tests can also send booleans, strings and null.
JsonValue size(JsonValue width, JsonValue height) {
    return JsonValue(JsonValue::Object{{"width", std::move(width)}, {"height", std::move(height)}});
}

TEST(WindowSizing, ThePresetSizeIsHeldBetweenTheMinimumAndTheWorkArea) {
    const auto geometry = plainScreen({100, 80, 1440, 900});
    EXPECT_EQ(boardPresetWindowFrame(size(400, 300), geometry), (OverlayRect{100, 80, 980, 620}));
    // The size is cut to 1920 × 1050 first; a frame that large fits only at the area's own origin,
    // so x goes from 100 to 0 and y from 80 to 30.
    EXPECT_EQ(boardPresetWindowFrame(size(10000, 10000), geometry), (OverlayRect{0, 30, 1920, 1050}));
    EXPECT_EQ(boardPresetWindowFrame(size(1200.5, 700), geometry), (OverlayRect{100, 80, 1200.5, 700}));
    // Decorations (borders, title and menu bar) are added to the content and come off the area.
    auto decorated = geometry;
    decorated.decorationWidth = 2;
    decorated.decorationHeight = 60;
    // The minimum applies to the content, and decorations come on top: 980 + 2 = 982 and 620 + 60
    // = 680.
    EXPECT_EQ(boardPresetWindowFrame(size(400, 300), decorated), (OverlayRect{100, 80, 982, 680}));
    EXPECT_EQ(boardPresetWindowFrame(size(10000, 10000), decorated), (OverlayRect{0, 30, 1920, 1050}));
}

TEST(WindowSizing, RequestsWithoutTwoPositiveFiniteNumbersAreIgnored) {
    const auto geometry = plainScreen({100, 80, 1440, 900});
    const double inf = std::numeric_limits<double>::infinity();
    // Bad values are refused, not clamped: -5 is not raised to the minimum and infinity is not cut
    // to the work area. One bad dimension rejects the whole request.
    for (const auto& body :
         {size(true, 700), size(1200, false), size("1200", 700), size(0, 700), size(-5, 700), size(1200, inf),
          size(JsonValue(), 700), JsonValue(JsonValue::Object{{"width", 1200}}), JsonValue(JsonValue::Array{})})
        EXPECT_EQ(boardPresetWindowFrame(body, geometry), std::nullopt) << body.toJson();
}

TEST(WindowSizing, AGrowingWindowKeepsItsTopEdgeUntilItsBottomWouldLeaveTheArea) {
    // The top edge 50 below the area's top (y 80): heights up to 1000 fit below it.
    const auto geometry = plainScreen({300, 80, 1000, 700});
    EXPECT_EQ(boardPresetWindowFrame(size(1000, 1000), geometry)->y, 80);
    // The area's bottom is 30 + 1050 = 1080, so a height of 1010 puts the top at 1080 - 1010 = 70.
    EXPECT_EQ(boardPresetWindowFrame(size(1000, 1010), geometry)->y, 70);
    EXPECT_EQ(boardPresetWindowFrame(size(1000, 1049), geometry)->y, 31);
    EXPECT_EQ(boardPresetWindowFrame(size(1000, 5000), geometry)->y, 30); // never above the area
    // Likewise from the left: x moves left only as far as the width needs, never past the area.
    EXPECT_EQ(boardPresetWindowFrame(size(1700, 700), geometry)->x, 220);
    EXPECT_EQ(boardPresetWindowFrame(size(5000, 700), geometry)->x, 0);
    // A window partly above or left of the area comes back inside it.
    EXPECT_EQ(boardPresetWindowFrame(size(1000, 700), plainScreen({-40, 0, 1000, 700})),
              (OverlayRect{0, 30, 1000, 700}));
}

TEST(FloatMode, DawModeFloatsOnlyWhileAWorkstationIsActive) {
    test::FakeFloatHost host;
    const WindowClass reaper{"reaper", "REAPER"};
    const WindowClass files{"nautilus", "Org.gnome.Nautilus"};
    const WindowClass meter{"kirvo-meter", "Kirvo-meter"};
    // Set before the mode starts, because entering "daw" must judge the window already active
    // without waiting for a change.
    host.front = reaper;
    FloatMode mode(host);
    mode.setMode("daw");
    // Repeating the current mode must not register a second observer.
    mode.setMode("daw");
    EXPECT_EQ(host.observersAdded, 1);
    EXPECT_EQ(host.floating, true);
    host.activate(files);
    EXPECT_EQ(host.floating, false);
    host.activate(reaper);
    EXPECT_EQ(host.floating, true);
    host.activate(meter);
    EXPECT_EQ(host.floating, false);
    // No active window counts as no workstation, so the window returns to its normal level.
    host.activate(std::nullopt);
    EXPECT_EQ(host.floating, false);
    host.activate(WindowClass{"", "Studio One"});
    EXPECT_EQ(host.floating, true);
    host.activate(WindowClass{"Reaper", "Reaper"}); // the table is case-sensitive
    EXPECT_EQ(host.floating, false);

    // Leaving "daw" must both remove the observer and lower the window, which was at its normal
    // level already here.
    mode.setMode("off");
    EXPECT_EQ(host.observers(), 0);
    EXPECT_EQ(host.floating, false);
    EXPECT_EQ(mode.mode(), FloatMode::Mode::off);
}

TEST(FloatMode, AlwaysFloatsWithoutAnObserverAndUnknownModesChangeNothing) {
    test::FakeFloatHost host;
    FloatMode mode(host);
    mode.setMode("daw");
    mode.setMode("always");
    EXPECT_EQ(host.observers(), 0);
    EXPECT_EQ(host.floating, true);
    // Clears the recorded level, so a value present later would prove that a rejected mode had
    // still called the host.
    host.floating.reset();
    // Names must match exactly: a capital letter or a trailing space is enough for rejection.
    for (const char* bad : {"", "Always", "on", "daw "}) mode.setMode(bad);
    mode.setMode(std::nullopt);
    EXPECT_EQ(mode.mode(), FloatMode::Mode::always);
    EXPECT_FALSE(host.floating.has_value());

    // Without X nothing can be observed and the level stays normal; stop removes nothing.
    test::FakeFloatHost noX;
    noX.haveX = false;
    noX.front = WindowClass{"reaper", "REAPER"};
    {
        // The inner scope runs the destructor before the removal count is read; with no observer
        // added, there is none to remove.
        FloatMode daw(noX);
        daw.setMode("daw");
        EXPECT_FALSE(daw.observing());
    }
    EXPECT_EQ(noX.observersRemoved, 0);
}

TEST(FloatMode, TheObserverEndsWithTheMode) {
    test::FakeFloatHost host;
    {
        // Destroyed while still in "daw", so the cleanup checked below comes from the destructor,
        // not from a mode change.
        FloatMode mode(host);
        mode.setMode("daw");
        EXPECT_EQ(host.observers(), 1);
    }
    EXPECT_EQ(host.observers(), 0);
    // A callback left in the host could reach the destroyed mode at the next window change.
    EXPECT_EQ(host.observer, nullptr);
}

} // namespace
} // namespace kirvo
