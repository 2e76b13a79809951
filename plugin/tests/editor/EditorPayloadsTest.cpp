/*
 * Tests snapshotPayloadJson against snapshotToJson. One fixture snapshot is written by both, and
 * the payload must be the same JSON with the plainRms member cut out; a second test checks that a
 * reserved string is written without moving its buffer.
 */
#include "logic/editor/SnapshotPayload.h"

#include "json/JsonValue.h"
#include "json/SnapshotToJson.h"

#include <gtest/gtest.h>

#include <string>

namespace kirvo::editor {
namespace {

Snapshot stereoSnapshot() {
    Snapshot s;
    s.samples = 960;
    s.since = 48000;
    s.seconds = 1.0;
    s.running = true;
    s.m = -20.5;
    s.tpMax = {-1.0, Snapshot::kNone};
    s.peakMax = {-2.0, -3.0};
    s.peak = {0.5, 0.25};
    s.tp = {0.5, Snapshot::kNone};
    s.rms = {0.1, 0.2};
    s.loudK = {-23.0, -24.0};
    s.plainRms.recorded = true;
    s.plainRms.db = -30.0;
    return s;
}

TEST(EditorPayloads, SnapshotIsTheMeterJsonWithoutPlainRms) {
    const auto s = stereoSnapshot();
    std::string core;
    snapshotToJson(s, core);
    std::string payload;
    snapshotPayloadJson(s, payload);

    ASSERT_NE(core.find("\"plainRms\""), std::string::npos);
    EXPECT_EQ(payload.find("plainRms"), std::string::npos);
    // Both strings must agree up to the comma before plainRms, and from the comma before corr to
    // the end, so the cut leaves no doubled or missing comma.
    const auto cut = core.find(",\"plainRms\"");
    EXPECT_EQ(payload.substr(0, cut), core.substr(0, cut));
    EXPECT_TRUE(payload.ends_with(core.substr(core.find(",\"corr\""))));
    EXPECT_NE(payload.find("\"i\":null"), std::string::npos);
    EXPECT_NE(payload.find("\"tp\":[0.5,null]"), std::string::npos);
    EXPECT_TRUE(payload.ends_with("\"lv\":null,\"spl\":null}"));
    ASSERT_TRUE(JsonValue::parse(payload).has_value()) << payload;
}

TEST(EditorPayloads, SnapshotReusesTheOutputCapacity) {
    const auto s = stereoSnapshot();
    std::string payload;
    payload.reserve(snapshotJsonCapacity(2));
    // An unchanged data pointer after two calls means neither had to grow past the capacity
    // reserved for two channels.
    const auto* data = payload.data();
    snapshotPayloadJson(s, payload);
    snapshotPayloadJson(s, payload);
    EXPECT_EQ(payload.data(), data);
}

} // namespace
} // namespace kirvo::editor
