// The overlay panel end to end: the script opens the overlay page as the page's controller does,
// fetches a "kirvo-file" URL from the child and a feed from the main page, unlocks twice, closes,
// opens again and lets the child close its own window. Skipped where xvfb-run is missing.

#include "AppRun.h"
#include "json/JsonValue.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kirvo::test {
namespace {

std::int64_t integer(const JsonValue& status, const char* member) {
    const JsonValue* value = status.find(member);
    return value && value->number() ? static_cast<std::int64_t>(*value->number()) : -1;
}

bool flag(const JsonValue& status, const char* member) {
    const JsonValue* value = status.find(member);
    return value && value->boolean() && *value->boolean();
}

TEST(OverlayRun, PanelChildGatesAndTeardownAsThePageSeesThem) {
    if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    TempFolder folder;
    AppRunOptions options;
    options.args = {"--selftest-script", appTestsDir() + "/scripts/overlay.js", "--selftest-out", folder.path};
    options.env = {{"KIRVO_RESOURCE_DIR", appTestsDir() + "/fixtures/overlay-resources"}};
    const auto run = runApp(options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "KIRVO-SELFTEST {\"ok\":true,\"type\":\"selftest-script\"}\n");

    std::ifstream in(folder.path + "/overlay.json");
    const auto record = JsonValue::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(record && record->object());
    EXPECT_EQ(record->find("events")->toJson(),
              R"(["unlocked","unlocked","hidden","shown","locked","closed","closed"])");
    EXPECT_EQ(record->find("fetches")->toJson(), R"({"child":"failed","main":"served"})");
    const JsonValue& s = *record->find("statuses");
    const auto& before = *s.find("before");
    const auto& opened = *s.find("opened");
    EXPECT_FALSE(flag(before, "overlayPanelExists"));
    for (const char* member : {"overlayPanelExists", "overlayVisible", "overlayChildExists", "overlayLocked",
                               "gatesBoundToCurrentChild", "mainWindowRetained"})
        EXPECT_TRUE(flag(opened, member)) << member;
    EXPECT_EQ(integer(opened, "gateChildRefs"), 3);
    EXPECT_EQ(integer(opened, "gateCount"), 3);
    EXPECT_NE(integer(opened, "overlayChildObjectId"), 0);

    // The child's fetch is refused and counted as the child's; the main page's is served.
    const auto& afterChild = *s.find("afterChildFetch");
    const auto& afterMain = *s.find("afterMainFetch");
    EXPECT_EQ(integer(afterChild, "childSchemeDenied"), integer(opened, "childSchemeDenied") + 1);
    EXPECT_EQ(integer(afterChild, "schemeDenied"), integer(opened, "schemeDenied") + 1);
    EXPECT_EQ(integer(afterMain, "schemeServed"), integer(afterChild, "schemeServed") + 1);
    EXPECT_EQ(integer(afterMain, "childSchemeServed"), 0);
    EXPECT_FALSE(flag(*s.find("unlocked"), "overlayLocked"));

    // Closed by command, and again by the child's own window.close().
    for (const char* name : {"closed", "childClosed"}) {
        const auto& closed = *s.find(name);
        EXPECT_FALSE(flag(closed, "overlayPanelExists")) << name;
        EXPECT_FALSE(flag(closed, "overlayChildExists")) << name;
        EXPECT_EQ(integer(closed, "gateChildRefs"), 0) << name;
        EXPECT_TRUE(flag(closed, "gatesAllUnbound")) << name;
        EXPECT_TRUE(flag(closed, "gatesBoundToCurrentChild")) << name;
        EXPECT_TRUE(flag(closed, "overlayLocked")) << name;
    }
    const auto& reopened = *s.find("reopened");
    EXPECT_TRUE(flag(reopened, "overlayPanelExists"));
    EXPECT_EQ(integer(reopened, "gateChildRefs"), 3);
    EXPECT_EQ(integer(reopened, "mainWindowObjectId"), integer(opened, "mainWindowObjectId"));
}

} // namespace
} // namespace kirvo::test
