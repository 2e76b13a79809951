// The room-host window's look over statuses of every shape: the first-match order of the status
// line, the enabled states while a share starts, runs or fails, and values of the wrong type
// counting as missing.

#include "roomhost/RoomHostLook.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

// One row pairs an input, the status text and the interface count, with the look expected from it.
// The toggle's title and the three enabled states are derived from active and interfaces in the
// loop, so a row doesn't spell them out.
struct LookCase {
    const char* name;
    const char* status; ///< JSON text
    std::size_t interfaces;
    const char* text;
    bool copy;
    // True while the toggle must offer to stop. A starting share counts, even with no host or port
    // yet; one in error does not.
    bool active;
};

// The starting and error rows carry this key too and still expect copy to be false, so a key alone
// must not enable copying.
constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(RoomHostLook, StatusLineAndButtonsFollowTheShareState) {
    const std::string key = kKey;
    // The rows hold bare pointers into these three strings, so they must be named and outlive the
    // table; a temporary's c_str() would dangle.
    const std::string sharing = R"({"state":"sharing","host":"10.99.0.1","port":50123,"key":")" + key + R"("})";
    const std::string startingWithKey = R"({"state":"starting","key":")" + key + R"("})";
    const std::string errorWithKey =
        R"({"state":"error","message":"Could not start secure room sharing.","key":")" + key + R"("})";
    const LookCase cases[] = {
        {"off", R"({"state":"off"})", 2, "Room sharing is off.", false, false},
        {"off without interfaces", R"({"state":"off"})", 0, "No private network interface is available.", false, false},
        {"starting", startingWithKey.c_str(), 0, "Starting secure room sharing\u2026", false, true},
        {"sharing", sharing.c_str(), 1, "Sharing on 10.99.0.1:50123", true, true},
        {"sharing without port shows the message", R"({"state":"sharing","host":"h","message":"Almost."})", 1,
         "Almost.", false, true},
        {"sharing without host or message", R"({"state":"sharing","port":7})", 1, "Starting secure room sharing\u2026",
         false, true},
        {"text port counts as missing", R"({"state":"sharing","host":"h","port":"7"})", 1,
         "Starting secure room sharing\u2026", false, true},
        {"fractional port counts as missing", R"({"state":"sharing","host":"h","port":7.5})", 1,
         "Starting secure room sharing\u2026", false, true},
        {"host and port win over the message", R"({"state":"error","host":"h","port":1,"message":"m"})", 1,
         "Sharing on h:1", false, false},
        {"error with a key", errorWithKey.c_str(), 1, "Could not start secure room sharing.", false, false},
        {"key of another type", R"({"state":"sharing","host":"h","port":1,"key":5})", 1, "Sharing on h:1", false, true},
        {"message of another type", R"({"state":"error","message":["x"]})", 1, "Room sharing is off.", false, false},
        {"state of another type", R"({"state":1})", 1, "Room sharing is off.", false, false},
        {"not an object", R"([{"state":"sharing"}])", 0, "No private network interface is available.", false, false},
        {"null", "null", 1, "Room sharing is off.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row "null" must parse to a value holding null, not to an empty result, or the
        // assertion below ends the test.
        const auto status = JsonValue::parse(c.status);
        ASSERT_TRUE(status);
        const auto look = roomHostLook(*status, c.interfaces);
        EXPECT_EQ(look.status, c.text);
        EXPECT_EQ(look.copyEnabled, c.copy);
        EXPECT_EQ(look.toggleTitle, c.active ? "Stop Sharing" : "Share Room");
        // Stopping is always possible; starting needs an interface.
        EXPECT_EQ(look.toggleEnabled, c.active || c.interfaces > 0);
        // In the "starting" row, with 0 interfaces, the toggle is enabled because the share is
        // active, while the interface choice is disabled.
        EXPECT_EQ(look.interfacesEnabled, !c.active && c.interfaces > 0);
        EXPECT_EQ(look.busFormatEnabled, !c.active);
    }
}

// The expected value has three states: true and false must pass through, and nullopt means the
// status gave no usable boolean. The text "true" and the number 1 must not be converted.
TEST(RoomHostLook, TheCheckBoxFollowsOnlyABooleanAllowBusFormat) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {R"({"state":"sharing","allowBusFormat":true})", true},
        {R"({"state":"off","allowBusFormat":false})", false},
        {R"({"state":"off","allowBusFormat":"true"})", std::nullopt},
        {R"({"state":"off","allowBusFormat":1})", std::nullopt},
        {R"({"state":"off"})", std::nullopt},
    };
    for (const auto& [text, on] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(roomHostLook(*JsonValue::parse(text), 1).busFormatOn, on);
    }
}

} // namespace
} // namespace kirvo
