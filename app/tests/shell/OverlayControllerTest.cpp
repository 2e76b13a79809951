// The overlay panel's controller against a fake panel layer: the geometry rule, the six
// commands with their reports, the lock states, the gates' child references and the teardown
// from its three causes.

#include "FakeOverlayPanels.h"
#include "shell/OverlayController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kirvo {
namespace {

using test::FakePanel;
using test::FakePanels;

// Drives an OverlayController by its commands, by makePanel() and tearDown(), and by the callbacks
// a panel fires, then checks what reached the outside. The fixture's FakePanels records frames,
// visibility and closes, the report output becomes a list of event names, and the status output
// keeps whole JSON snapshots. Three gates are shared with the controller, so a test can read from
// them which child view they are bound to. The geometry and URL tests need no controller and call
// the free functions directly. A test must fetch panels.last again after each makePanel(), since a
// teardown destroys the panel it pointed to.
struct NoScheme final : SchemeHandler {
    std::string_view scheme() const noexcept override { return "kirvo-x"; }
    void start(std::shared_ptr<SchemeTask>) override {}
};

// Puts "cmd" in front of the given members, so a call site lists just the arguments of the
// command.
JsonValue command(const char* cmd, JsonValue::Object members = {}) {
    members.insert(members.begin(), JsonMember{"cmd", cmd});
    return JsonValue(std::move(members));
}

struct OverlayFixture : testing::Test {
    OverlayFixture() {
        // Each gate wraps a handler that does nothing, because the tests look at the child
        // reference a gate holds and never at served content.
        for (int i = 0; i < 3; ++i)
            gates.push_back(std::make_shared<ParentOnlySchemeHandler>(std::make_shared<NoScheme>()));
        OverlayController::Outputs outputs;
        // Keeps the event name alone. The result of findString is dereferenced unchecked, so a
        // report without a string "event" is a broken precondition here, not a failed expectation.
        outputs.report = [this](const JsonValue& r) { reports.push_back(*r.findString("event")); };
        outputs.status = [this](const JsonValue& s) { statuses.push_back(s); };
        overlay = std::make_unique<OverlayController>(panels, gates, std::move(outputs));
    }
    // The status arrives through the status output while handle() runs, so it is the last element
    // on return. The reference points into a vector: another askStatus() may reallocate it, so
    // finish with one snapshot before asking for the next.
    const JsonValue& askStatus() {
        overlay->handle(command("overlayQAStatus"));
        return statuses.back();
    }
    FakePanels panels;
    std::vector<std::shared_ptr<ParentOnlySchemeHandler>> gates;
    std::vector<std::string> reports;
    std::vector<JsonValue> statuses;
    // Declared last so that it is destroyed first: its outputs capture the fixture and write to
    // reports and statuses, and it works on panels, which must all outlive it.
    std::unique_ptr<OverlayController> overlay;
};

// A scene is in percent of the area, and the area's origin is added afterwards: left 62 gives 10 +
// 0.62 × 1000 = 630, top 62 gives 40 + 0.62 × 600 = 412. Positions are limited to 0–100 %, sizes
// to 5–100 %, and then the 120 × 90 minimum applies. The rectangle may reach past the area, as the
// fourth case does.
TEST(OverlayGeometry, SceneMapsIntoTheVisibleArea) {
    const OverlayRect area{10, 40, 1000, 600};
    struct Case {
        OverlayScene scene;
        OverlayRect rect;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, {10, 40, 1000, 600}},   // fills the area
        {{62, 62, 30, 30}, {630, 412, 300, 180}},  // the initial scene
        {{0, 0, 2, 2}, {10, 40, 120, 90}},         // 5 %, but at least 120 × 90
        {{150, -3, 30, 30}, {1010, 40, 300, 180}}, // left edge at the area's right edge
        {{50, 120, 500, 7}, {510, 640, 1000, 90}}, // fractions limited to 1; 7 % of 600 < 90
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlayFrameRect(c.scene, area), c.rect) << c.scene.left << " " << c.scene.top;
    // With a wide area 5 % beats the 120 minimum.
    EXPECT_EQ(overlayFrameRect({0, 0, 2, 2}, {0, 0, 4000, 3000}).width, 200);
}

// Members are taken one by one, so a bad one leaves its old value and does not spoil its
// neighbours. From the initial 62, 62, 30, 30 the first call changes the width alone: infinity,
// NaN and the string "10" are passed over, and "extra" is ignored. 250 and -40.5 are stored
// unlimited because limiting belongs to overlayFrameRect.
TEST(OverlayGeometry, OnlyFiniteNumbersAreStoredAndOutOfRangeOnesAsTheyAre) {
    OverlayScene scene;
    const double inf = std::numeric_limits<double>::infinity();
    storeSceneMembers(scene,
                      JsonValue(JsonValue::Object{
                          {"left", inf}, {"top", "10"}, {"width", 250}, {"height", std::nan("")}, {"extra", 1}}));
    EXPECT_EQ(scene, (OverlayScene{62, 62, 250, 30}));
    storeSceneMembers(scene, JsonValue(JsonValue::Object{{"left", -40.5}, {"top", true}}));
    EXPECT_EQ(scene, (OverlayScene{-40.5, 62, 250, 30}));
}

// A fragment or query does not matter, but scheme, folder and page name must all fit. The folder
// is compared decoded, since the URL spells the blank as %20 and the resources path does not.
TEST(OverlayPageRequest, OnlyTheOverlayPageOfTheResources) {
    const std::string res = "/opt/kirvo res";
    EXPECT_TRUE(isOverlayPageRequest("kirvo-app://local/opt/kirvo%20res/web/overlay.html#n", res));
    EXPECT_TRUE(isOverlayPageRequest("kirvo-app://local/opt/kirvo%20res/web/overlay.html?x=1", res));
    EXPECT_FALSE(isOverlayPageRequest("kirvo-app://local/opt/kirvo%20res/web/ppm.html", res));
    EXPECT_FALSE(isOverlayPageRequest("kirvo-app://local/opt/other/web/overlay.html", res));
    EXPECT_FALSE(isOverlayPageRequest("https://example.com/opt/kirvo%20res/web/overlay.html", res));
    EXPECT_FALSE(isOverlayPageRequest("kirvo-app://local/opt/kirvo%20res/web/overlay.html", ""));
}

TEST_F(OverlayFixture, MakingThePanelBindsTheGatesAndShowsItLockedWhereTheSceneSays) {
    // Unlocking before there is a panel must not carry over: the panel made next starts locked and
    // lets clicks through.
    overlay->handle(command("overlayLock", {{"locked", false}}));
    const WebViewRef child = overlay->makePanel();
    ASSERT_NE(child, nullptr);
    FakePanel& panel = *panels.last;
    EXPECT_EQ(child, panel.child());
    EXPECT_TRUE(overlay->locked());
    EXPECT_TRUE(panel.clickThrough);
    EXPECT_TRUE(panel.shown);
    // The initial scene on the fake's area: 62 % and 30 % of a width of 1000 give 620 and 300, and
    // 30 % of a height of 500 gives 150. The top is 30 + 0.62 × 500 = 340.
    EXPECT_EQ(panel.frames.back(), (OverlayRect{620, 340, 300, 150}));
    for (const auto& gate : gates) EXPECT_EQ(gate->overlayChild(), child);
    const JsonValue& status = askStatus();
    // Compared as text, so the names, order and number of the status members are all part of the
    // check.
    EXPECT_EQ(status.toJson(),
              R"({"mainWindowVisible":true,"mainWindowRetained":true,"overlayPanelExists":true,)"
              R"("overlayVisible":true,"overlayChildExists":true,"overlayChildObjectId":77,"mainWindowObjectId":5,)"
              R"("overlayLocked":true,"schemeDenied":0,"schemeServed":0,"childSchemeDenied":0,)"
              R"("childSchemeServed":0,"gateCount":3,"gateChildRefs":3,"gatesBoundToCurrentChild":true,)"
              R"("gatesAllUnbound":false})");
    EXPECT_FALSE(panel.events.childClosed == nullptr);
}

TEST_F(OverlayFixture, CommandsReportAndSteerThePanel) {
    // Without a panel: show says nothing, hide still reports, the lock state is kept.
    overlay->handle(command("overlayShow"));
    overlay->handle(command("overlayHide"));
    // Stored although no panel exists, and without a report. The panel made below takes this scene
    // and fills the area.
    overlay->handle(command("overlayFrame", {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 100}}));
    overlay->handle(command("overlayUnknown"));
    EXPECT_EQ(reports, (std::vector<std::string>{"hidden"}));
    overlay->makePanel();
    FakePanel& panel = *panels.last;
    EXPECT_EQ(panel.frames.back(), panels.area);

    overlay->handle(command("overlayHide"));
    EXPECT_FALSE(panel.shown);
    overlay->handle(command("overlayShow"));
    EXPECT_TRUE(panel.shown);
    overlay->handle(command("overlayLock", {{"locked", false}}));
    // Unlocking twice reports twice but must leave a single frame view, hence the count of 1 after
    // both commands.
    overlay->handle(command("overlayLock", {{"locked", false}}));
    EXPECT_EQ(panel.numFrameViews(), 1);
    EXPECT_FALSE(panel.clickThrough);
    EXPECT_FALSE(overlay->locked());

    // The grip puts the panel back where the scene says (a move does not change the scene).
    overlay->handle(command("overlayFrame", {{"width", 50}}));
    // The area is changed after the panel was placed, so the grip must read it afresh: 50 % of 800
    // is 400 wide, and the full height is 400.
    panels.area = {0, 0, 800, 400};
    panel.grip();
    EXPECT_EQ(panel.frames.back(), (OverlayRect{0, 0, 400, 400}));

    overlay->handle(command("overlayLock", {{"locked", "no"}})); // not a bool: locks
    EXPECT_EQ(panel.numFrameViews(), 0);
    EXPECT_TRUE(panel.clickThrough);
    overlay->handle(command("overlayLock", {{"locked", false}}));
    // A missing "locked" member locks as well, so unlocking takes an explicit false.
    overlay->handle(command("overlayLock"));
    EXPECT_TRUE(overlay->locked());
    EXPECT_EQ(reports, (std::vector<std::string>{"hidden", "hidden", "shown", "unlocked", "unlocked", "locked",
                                                 "unlocked", "locked"}));
}

// Each cause starts from an unlocked panel, so the return to the locked state is visible
// afterwards. The command and the closed child report "closed"; a panel that is already closing
// reports nothing.
TEST_F(OverlayFixture, TeardownFromEachCauseClearsEverythingOnce) {
    struct Cause {
        const char* name;
        std::function<void(OverlayFixture&, FakePanel&)> act;
        std::vector<std::string> reports;
    };
    const Cause causes[] = {
        {"overlayClose", [](OverlayFixture& f, FakePanel&) { f.overlay->handle(command("overlayClose")); }, {"closed"}},
        {"child closed",
         [](OverlayFixture&, FakePanel& p) {
             // The callback is copied before the call because the teardown destroys the panel and
             // its events with it. Calling the member in place would destroy the function while it
             // is still running.
             auto report = p.events.childClosed;
             report();
         },
         {"closed"}},
        {"panel closing",
         [](OverlayFixture&, FakePanel& p) {
             auto report = p.events.panelClosing;
             report();
         },
         {}},
    };
    int closes = 0;
    for (const auto& cause : causes) {
        reports.clear();
        overlay->makePanel();
        FakePanel& panel = *panels.last;
        overlay->handle(command("overlayLock", {{"locked", false}}));
        // Drops the "unlocked" report, so that what remains comes from the cause alone.
        reports.clear();
        cause.act(*this, panel); // the fake panel is gone from here on
        // The expected count rises by one per cause, which catches both a panel left open and one
        // closed twice.
        EXPECT_EQ(panels.closes, ++closes) << cause.name;
        EXPECT_EQ(reports, cause.reports) << cause.name;
        EXPECT_FALSE(overlay->panelExists());
        EXPECT_TRUE(overlay->locked());
        overlay->tearDown(false); // nothing left to close
        EXPECT_EQ(panels.closes, closes) << cause.name;
        const JsonValue& status = askStatus();
        for (const char* member : {"overlayPanelExists", "overlayChildExists", "overlayVisible"})
            EXPECT_FALSE(*status.find(member)->boolean()) << member;
        EXPECT_EQ(status.find("gateChildRefs")->toJson(), "0");
        EXPECT_EQ(status.find("overlayChildObjectId")->toJson(), "0");
        EXPECT_TRUE(*status.find("gatesAllUnbound")->boolean());
        // With no child, a gate without a reference counts as matching the current child, so this
        // member and gatesAllUnbound are true together.
        EXPECT_TRUE(*status.find("gatesBoundToCurrentChild")->boolean());
    }
}

// The second makePanel() closes the first panel silently and binds the three gates to the new
// child. The scene belongs to the controller, not the panel, so left 10 still places the new one
// at 10 % of 1000 = 100.
TEST_F(OverlayFixture, ANewRequestReplacesTheOldPanelAndKeepsTheScene) {
    overlay->handle(command("overlayFrame", {{"left", 10}}));
    overlay->makePanel();
    overlay->makePanel();
    EXPECT_EQ(panels.closes, 1);
    EXPECT_EQ(panels.last->frames.back().x, 100);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(askStatus().find("gateChildRefs")->toJson(), "3");
}

} // namespace
} // namespace kirvo
