/*
 * Tests how a request path becomes the bytes and MIME type served to the editor. classifyResource
 * sorts a path into embedded file, analysis packet, legacy PCM or reply slot; the first comes from
 * the embedded table, the next two are built from a feed snapshot, and the last is taken from
 * ReplySlots. The early tests exercise these steps separately, and the last drives them through
 * ResourceProvider::get with a fake feed reader. feedSnapshot supplies samples whose value tells
 * their channel and frame, so a misplaced sample shows up as a wrong number.
 */
#include "logic/editor/FeedResources.h"
#include "logic/editor/ReplySlots.h"
#include "logic/editor/ResourceProvider.h"
#include "logic/editor/ResourceRules.h"
#include "logic/webfiles/EmbeddedWebFiles.h"
#include "wire/AnalysisWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kirvo::editor {
namespace {

// A consistent feed snapshot whose sample of channel c, frame f is c * 1000 + f.
AnalysisSnapshot feedSnapshot(std::vector<std::string> labels, int frames, int requested) {
    AnalysisSnapshot s;
    s.sampleRate = 48000.0;
    s.channels = static_cast<int>(labels.size());
    s.labels = std::move(labels);
    s.requestedFrames = requested;
    s.actualFrames = frames;
    // The range length equals actualFrames; a test below moves sampleEnd by one to break this and
    // gets an empty packet.
    s.sampleStart = 100;
    s.sampleEnd = 100 + frames;
    s.ready = frames >= requested;
    s.availability.assign(s.labels.size(), 1);
    for (int c = 0; c < s.channels; ++c)
        for (int f = 0; f < frames; ++f) s.samples.push_back(static_cast<float>(c * 1000 + f));
    return s;
}

TEST(ResourceProvider, PathsSelectFamilyAndName) {
    struct Case {
        const char* path;
        ResourceKind kind;
        const char* name;
    };
    // The leading slash is removed and an empty name becomes index.html. A family needs both its
    // prefix and the .bin ending, so analysis-.js stays an embedded name.
    const Case cases[] = {
        {"/", ResourceKind::Embedded, "index.html"},
        {"", ResourceKind::Embedded, "index.html"},
        {"/core/meter-core.js", ResourceKind::Embedded, "core/meter-core.js"},
        {"/analysis-512.bin", ResourceKind::AnalysisPacket, "analysis-512.bin"},
        {"/audio-x.bin", ResourceKind::LegacyPcm, "audio-x.bin"},
        {"/rerovev-read-3.bin", ResourceKind::ReplySlot, "rerovev-read-3.bin"},
        {"/analysis-.js", ResourceKind::Embedded, "analysis-.js"},
    };
    for (const auto& c : cases) {
        const auto request = classifyResource(c.path);
        EXPECT_EQ(request.kind, c.kind) << c.path;
        EXPECT_EQ(request.name, c.name) << c.path;
    }
    EXPECT_EQ(resourceBasename("core/meter-core.js"), resourceBasename("meter-core.js"));
}

TEST(ResourceProvider, FrameCountsClampAndNonNumbersAreTheMinimum) {
    struct Case {
        const char* name;
        int frames;
    };
    const Case cases[] = {
        {"analysis-10.bin", 32},
        {"analysis-100000.bin", 32768},
        {"analysis-x.bin", 32},
        {"analysis-4096.bin", 4096},
        {"analysis-99999999999999999999.bin", 32768},
        {"analysis--5.bin", 32},
        {"audio-2048.bin", 0},
    };
    for (const auto& c : cases) {
        // A 0 in the table marks the audio row, which uses the other prefix and expects 2048
        // frames; the analysis rows are clamped to 32 to 32768, with an oversized number ending at
        // the top.
        const int expected = c.frames == 0 ? 2048 : c.frames;
        EXPECT_EQ(resourceFrames(c.name, c.frames == 0 ? "audio-" : "analysis-"), expected) << c.name;
    }
}

TEST(ResourceProvider, MimeTypesByLowerCasedExtension) {
    EXPECT_STREQ(mimeTypeFor("index.html"), "text/html");
    EXPECT_STREQ(mimeTypeFor("skins/Dark.CSS"), "text/css");
    EXPECT_STREQ(mimeTypeFor("core/meter-core.js"), "text/javascript");
    EXPECT_STREQ(mimeTypeFor("fonts/a.woff2"), "font/woff2");
    EXPECT_STREQ(mimeTypeFor("icon.svg"), "image/svg+xml");
    EXPECT_STREQ(mimeTypeFor("presets.json"), "application/json");
    EXPECT_STREQ(mimeTypeFor("js"), "text/javascript"); // a name without "." is its own extension
    EXPECT_STREQ(mimeTypeFor("dir.js/data"), "application/octet-stream");
    EXPECT_STREQ(mimeTypeFor("a.wasm"), "application/octet-stream");
}

TEST(ResourceProvider, AnalysisPacketRoundTripsWithinItsCapacity) {
    const auto s = feedSnapshot({"L", "R"}, 32, 32);
    // The name asks for 10 frames but resourceFrames returns 32, so the capacity matches the
    // 32-frame snapshot.
    const auto capacity = analysisPacketCapacity(2, resourceFrames("analysis-10.bin", "analysis-"));
    const auto body = analysisPacketBody(&s, capacity);
    ASSERT_FALSE(body.empty());
    EXPECT_LE(body.size(), capacity);
    AnalysisSnapshot decoded;
    ASSERT_EQ(AnalysisWire::decodePacket(body.data(), body.size(), false, decoded), AnalysisWire::DecodeStatus::Ok);
    EXPECT_EQ(decoded.actualFrames, 32);
    EXPECT_EQ(decoded.samples, s.samples);

    // The largest packet fits its capacity exactly when every label has 32 bytes.
    std::vector<std::string> wide;
    // Thirty x characters plus a two-digit number from 10 to 41 make each label exactly 32 bytes
    // and keep the labels distinct.
    for (int c = 0; c < 32; ++c) wide.push_back(std::string(30, 'x') + std::to_string(10 + c));
    const auto full = feedSnapshot(wide, 32768, 32768);
    EXPECT_EQ(analysisPacketBody(&full, analysisPacketCapacity(32, 32768)).size(), analysisPacketCapacity(32, 32768));
}

TEST(ResourceProvider, InconsistentOrMissingSnapshotsGiveAnEmptyBody) {
    const auto capacity = analysisPacketCapacity(2, 64);
    EXPECT_TRUE(analysisPacketBody(nullptr, capacity).empty());
    auto shortReady = feedSnapshot({"L", "R"}, 32, 64);
    // ready is forced on although 32 frames were delivered for 64 requested, which contradicts the
    // rule feedSnapshot follows.
    shortReady.ready = true;
    EXPECT_TRUE(analysisPacketBody(&shortReady, capacity).empty());
    auto badEnd = feedSnapshot({"L", "R"}, 64, 64);
    badEnd.sampleEnd += 1;
    EXPECT_TRUE(analysisPacketBody(&badEnd, capacity).empty());
    auto missingSamples = feedSnapshot({"L", "R"}, 64, 64);
    missingSamples.samples.pop_back();
    EXPECT_TRUE(analysisPacketBody(&missingSamples, capacity).empty());
    // A feed that grew channels after the capacity was computed overflows it.
    const auto grown = feedSnapshot({"L", "R", "C"}, 64, 64);
    EXPECT_TRUE(analysisPacketBody(&grown, capacity).empty());
}

TEST(ResourceProvider, LegacyViewAveragesNonLfeChannelsRightAligned) {
    // 5.1: mono excludes LFE; L and R found by label, not position.
    const auto s = feedSnapshot({"C", "L", "R", "LFE", "Ls", "Rs"}, 40, 40);
    const auto view = legacyPcmView(&s, 32);
    // The view is laid out as 32 mono samples, then 2048 left and 2048 right samples, each block
    // ending at the newest frame.
    ASSERT_EQ(view.size(), 32u + 4096u);
    const int last = 39;
    // Channel 3 is left out, so the channel offsets average 12000 / 5 = 2400, and with frame 39
    // the newest mono value is 2439.
    const float mono = static_cast<float>((0 + 1000 + 2000 + 4000 + 5000) / 5.0 + last);
    EXPECT_FLOAT_EQ(view[31], mono);
    EXPECT_FLOAT_EQ(view[0], mono - 31);                     // newest 32 frames only
    EXPECT_FLOAT_EQ(view[32 + 2047], 1000.0f + last);        // left = "L"
    EXPECT_FLOAT_EQ(view[32 + 2048 + 2047], 2000.0f + last); // right = "R"
    // The 40 frames fill the last 40 of 2048 left slots, so frame 0 sits at offset 2008 and the
    // slot before it is zero.
    EXPECT_FLOAT_EQ(view[32 + 2047 - 40], 0.0f);             // zero before the oldest frame
    EXPECT_FLOAT_EQ(view[32 + 2047 - 39], 1000.0f);

    // Stereo: mono is (L + R) / 2.
    const auto st = feedSnapshot({"L", "R"}, 40, 40);
    EXPECT_FLOAT_EQ(legacyPcmView(&st, 32)[31], (39.0f + 1039.0f) / 2);

    // Mono feed: both sides are channel 0; no feed: all zeros of the right size.
    const auto m = feedSnapshot({"M"}, 40, 40);
    const auto mv = legacyPcmView(&m, 32);
    EXPECT_FLOAT_EQ(mv[32 + 2047], 39.0f);
    EXPECT_FLOAT_EQ(mv[32 + 4095], 39.0f);
    // A request for 5 frames is raised to the minimum of 32 even without a feed.
    const auto none = legacyPcmView(nullptr, 5);
    EXPECT_EQ(none.size(), 32u + 4096u);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0.0f), static_cast<long>(none.size()));

    // 1.0f has the bit pattern 0x3f800000, written here lowest byte first.
    const auto bytes = legacyPcmBytes({1.0f});
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f}));
}

TEST(ResourceProvider, ReplySlotsServeOnceAndOnlyBeforeTheirDeadline) {
    ReplySlots slots;
    // put and take get their time as an argument, so the test can step to the deadline without
    // waiting: 1999 ms after put is accepted, 2000 ms is not.
    const auto t0 = ReplySlots::Clock::time_point{} + std::chrono::hours(1);
    const auto a = slots.put({1, 2, 3}, t0);
    const auto b = slots.put({4}, t0);
    EXPECT_NE(a, b);
    EXPECT_EQ(classifyResource("/" + a).kind, ResourceKind::ReplySlot);
    EXPECT_EQ(slots.take(a, t0 + std::chrono::milliseconds(1999)), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(slots.take(a, t0));                                   // served once
    EXPECT_FALSE(slots.take(b, t0 + std::chrono::milliseconds(2000))); // expired
    EXPECT_FALSE(slots.take("", t0));
    EXPECT_FALSE(slots.take("rerovev-read-99.bin", t0));

    // Five replies in four slots: the oldest gives way.
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i)
        names.push_back(slots.put({static_cast<std::uint8_t>(i)}, t0 + std::chrono::milliseconds(i)));
    // Only 10 ms have passed since names[0] was stored, so its absence comes from the fifth put
    // needing a slot, not from the deadline.
    EXPECT_FALSE(slots.take(names[0], t0 + std::chrono::milliseconds(10)));
    EXPECT_EQ(slots.take(names[4], t0 + std::chrono::milliseconds(10)), (std::vector<std::uint8_t>{4}));
}

TEST(ResourceProvider, EmbeddedFilesAreFoundByNameAlone) {
    const auto index = findEmbeddedWebFile(classifyResource("/").name);
    ASSERT_TRUE(index.has_value());
    const std::string_view text(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
    EXPECT_NE(text.find("<html"), std::string_view::npos);
    const auto nested = findEmbeddedWebFile("core/meter-core.js");
    ASSERT_TRUE(nested.has_value());
    // Equal data pointers show that both names reach the same embedded entry, the directory part
    // being ignored.
    EXPECT_EQ(nested->bytes.data(), findEmbeddedWebFile("meter-core.js")->bytes.data());
    EXPECT_TRUE(findEmbeddedWebFile("ppm.html").has_value());
    EXPECT_FALSE(findEmbeddedWebFile("CMakeLists.txt").has_value());
    EXPECT_FALSE(findEmbeddedWebFile("no-such-file.js").has_value());
    for (const auto& file : embeddedWebFiles()) EXPECT_EQ(file.name.find('/'), std::string_view::npos) << file.name;
}

TEST(ResourceProvider, ServesEachFamilyFromOneEntry) {
    ReplySlots replies;
    int reads = 0;
    int lastFrames = 0;
    bool configured = true;
    // The reader captures the locals by reference, so setting configured to false later makes the
    // same provider see a feed that gives nothing, and reads counts those failed calls too.
    ResourceProvider provider(
        [&](int frames, AnalysisSnapshot& out, int& channels) {
            ++reads;
            lastFrames = frames;
            if (!configured) return false;
            out = feedSnapshot({"L", "R"}, frames, frames);
            channels = 2;
            return true;
        },
        replies);

    const auto index = provider.get("/");
    ASSERT_TRUE(index);
    EXPECT_STREQ(index->mimeType, "text/html");
    const auto core = provider.get("/core/meter-core.js");
    ASSERT_TRUE(core);
    EXPECT_STREQ(core->mimeType, "text/javascript");
    EXPECT_FALSE(provider.get("/missing.js"));

    const auto packet = provider.get("/analysis-10.bin");
    ASSERT_TRUE(packet);
    AnalysisWire::Header header;
    ASSERT_TRUE(AnalysisWire::readHeader(packet->bytes.data(), packet->bytes.size(), header));
    EXPECT_EQ(header.actualFrames, 32);
    EXPECT_STREQ(packet->mimeType, "application/octet-stream");

    const auto view = provider.get("/audio-100.bin"); // the feed is read for at least 2048 frames
    ASSERT_TRUE(view);
    EXPECT_EQ(lastFrames, 2048);
    // 100 mono samples plus 2048 for each side, at four bytes per float; the mono part keeps the
    // requested length although 2048 frames were read.
    EXPECT_EQ(view->bytes.size(), (100u + 4096u) * 4u);

    configured = false;
    const auto empty = provider.get("/analysis-64.bin");
    ASSERT_TRUE(empty); // a found fetch with no bytes
    EXPECT_TRUE(empty->bytes.empty());
    const auto silent = provider.get("/audio-32.bin");
    ASSERT_TRUE(silent);
    EXPECT_EQ(std::count(silent->bytes.begin(), silent->bytes.end(), 0), static_cast<long>(silent->bytes.size()));
    // Four feed reads: two analysis and two audio requests. The embedded and missing paths before
    // them did not call the reader.
    EXPECT_EQ(reads, 4);

    // get takes no time argument, so the reply is stored at the current clock time to be still
    // valid when fetched through the provider that shares this replies object.
    const auto name = replies.put({7, 8}, ReplySlots::Clock::now());
    const auto reply = provider.get("/" + name);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, (std::vector<std::uint8_t>{7, 8}));
    EXPECT_FALSE(provider.get("/" + name));
}

} // namespace
} // namespace kirvo::editor
