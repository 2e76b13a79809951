/*
 * Checks the rules for a history document in its three forms: a live line with a header, a
 * backfill carried as the text of a scene, and an archive tail that is checked as a record. One
 * table changes a valid document and sends it through the form each case names, because the
 * allowed number of rows depends on the form. Further tests edit the JSON text, probe both byte
 * limits, and put a backfill together from chunk lines before decoding it.
 */
#include "model/history/ExternalOverlayHistory.h"
#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "tests/support/OverlayFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kirvo::overlay {
namespace {

using History = ExternalOverlayHistory;
namespace fx = fixtures;

enum class Form { live, backfill, archive };

std::string liveLine(const History& h) {
    return std::string(History::header) + h.encode();
}

// Decoded (or checked, for the archive tail) in the given form; backfills under revision 1.
std::optional<History> decodeAs(Form form, const History& h) {
    // The scene has revision 1, and a backfill is accepted only when its serial equals the
    // revision, so documents sent this way need serial 1. The archive form involves no text: h
    // itself comes back when it passes, so the table's later equality check adds nothing for it.
    switch (form) {
    case Form::live:
        return History::decode(liveLine(h));
    case Form::backfill:
        return History::decodeBackfill(ExternalOverlayScene(1, fx::withVersion(h.encode())));
    case Form::archive:
        return History::validArchive(h) ? std::optional<History>(h) : std::nullopt;
    }
    return std::nullopt;
}

TEST(OverlayHistoryDecode, DocumentAndRowRulesTable) {
    using Row = History::Row;
    // Turns a change of one row into a change of the document, applied to its first row. f is
    // captured by value because the returned lambda outlives the parameter, and the document must
    // have at least one row.
    auto row0 = [](std::function<void(Row&)> f) { return [f](History& h) { f(h.rows[0]); }; };
    auto noReadings = [](Row& r) { r.m.reset(), r.s.reset(), r.tp.reset(), r.rms.reset(); };
    auto keep = [](History&) {};
    struct Case {
        const char* name;
        std::size_t rows;
        std::function<void(History&)> change;
        bool accepted;
        Form form = Form::live;
    };
    // Live lines take 0 to 32 rows, backfills 33 to 6000 and archive tails 1 to 6000. Rows are
    // half-open, so one may begin where the one before ends, while 4799 after an end of 4800
    // overlaps. Positions compare as numbers: 9 to 10 followed by 10 passes, though as text "10"
    // sorts before "9". Flag 8 excludes every reading, and the rms left in its refused case is
    // enough; flag 32 excludes only tp. A row's epoch may be even or 0, unlike the document's.
    const std::vector<Case> cases = {
        {"no rows live", 0, keep, true},
        {"32 rows live", 32, keep, true},
        {"33 rows live", 33, keep, false},
        {"32 rows backfill", 32, keep, false, Form::backfill},
        {"33 rows backfill", 33, keep, true, Form::backfill},
        {"6000 rows backfill", 6000, keep, true, Form::backfill},
        {"6001 rows backfill", 6001, keep, false, Form::backfill},
        {"backfill serial not the revision", 40, [](History& h) { h.serial = "2"; }, false, Form::backfill},
        {"archive tail of no rows", 0, keep, false, Form::archive},
        {"archive tail of 1 row", 1, keep, true, Form::archive},
        {"archive tail of 6000 rows", 6000, keep, true, Form::archive},
        {"archive tail of 6001 rows", 6001, keep, false, Form::archive},
        {"epoch 2", 2, [](History& h) { h.epoch = "2"; }, false},
        {"generation 0", 2, [](History& h) { h.generation = "0"; }, true},
        {"selection 01", 2, [](History& h) { h.selection = "01"; }, false},
        {"serial 0", 2, [](History& h) { h.serial = "0"; }, false},
        {"sampleRate 999.5", 2, [](History& h) { h.sampleRate = 999.5; }, false},
        {"sampleRate 1000", 2, [](History& h) { h.sampleRate = 1000.0; }, true},
        {"step 0", 2, [](History& h) { h.step = 0; }, false},
        {"step 768000", 2, [](History& h) { h.step = 768000; }, true},
        {"step 768001", 2, [](History& h) { h.step = 768001; }, false},
        {"row [0, 1)", 1, row0([](Row& r) { r.begin = "0", r.end = "1"; }), true},
        {"row begin -1", 1, row0([](Row& r) { r.begin = "-1"; }), false},
        {"row begin 01", 1, row0([](Row& r) { r.begin = "01"; }), false},
        {"row begin equal to end", 1, row0([](Row& r) { r.begin = r.end; }), false},
        {"row end past 2^63 - 1", 1, row0([](Row& r) { r.end = "9223372036854775808"; }), false},
        {"rows touching", 2, keep, true},
        {"rows overlapping by one sample", 2, [](History& h) { h.rows[1].begin = "4799"; }, false},
        {"rows with a gap", 2, [](History& h) { h.rows[1].begin = "9600", h.rows[1].end = "14400"; }, true},
        {"rows going backwards", 3, [](History& h) { h.rows[2].begin = "0", h.rows[2].end = "100"; }, false},
        {"overlap judged by value, not text length", 2,
         [](History& h) { h.rows[0].begin = "9", h.rows[0].end = "10", h.rows[1].begin = "10"; }, true},
        {"deleted with a reading", 1, row0([](Row& r) { r.flags = 8, r.m.reset(), r.s.reset(), r.tp.reset(); }), false},
        {"deleted without readings", 1, row0([=](Row& r) { r.flags = 8, noReadings(r); }), true},
        {"true peak zero with tp", 1, row0([](Row& r) { r.flags = 32; }), false},
        {"true peak zero without tp", 1, row0([](Row& r) { r.flags = 32, r.tp.reset(); }), true},
        {"flags 64", 1, row0([=](Row& r) { r.flags = 64, noReadings(r); }), false},
        {"flags 63 without readings", 1, row0([=](Row& r) { r.flags = 63, noReadings(r); }), true},
        {"seq 0", 1, row0([](Row& r) { r.seq = "0"; }), false},
        {"row epoch 2", 1, row0([](Row& r) { r.epoch = "2"; }), true},
        {"row epoch 0", 1, row0([](Row& r) { r.epoch = "0"; }), true},
        {"row epoch 3.0", 1, row0([](Row& r) { r.epoch = "3.0"; }), false},
        {"a fault in the last row", 5, [](History& h) { h.rows.back().seq = "0"; }, false},
    };
    for (const Case& c : cases) {
        History h = fx::historyDocument(c.rows);
        c.change(h);
        const auto decoded = decodeAs(c.form, h);
        ASSERT_EQ(decoded.has_value(), c.accepted) << c.name;
        if (decoded) {
            EXPECT_EQ(*decoded, h) << c.name;
        }
    }
}

TEST(OverlayHistoryDecode, JsonShapeAndLineForm) {
    History h = fx::historyDocument(1);
    // Flag 32 without a tp is a valid pair, so the null tp added below is accepted as an absent
    // reading and does not clash with the flag.
    h.rows[0].flags = 32;
    h.rows[0].tp.reset();
    const std::string json = h.encode();
    auto line = [&](std::string_view from, std::string_view to) {
        std::string s = json;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return std::string(History::header) + s.replace(at, from.size(), to);
    };
    EXPECT_TRUE(History::decode(line(R"("flags":32)", R"("flags":32,"tp":null)")));
    // The low eight bits of 256 are all zero, so narrowing the number to a byte before checking it
    // would let it through as 0.
    EXPECT_FALSE(History::decode(line(R"("flags":32)", R"("flags":256)")));
    EXPECT_FALSE(History::decode(line(R"("flags":32)", R"("flags":-1)")));
    EXPECT_FALSE(History::decode(line(R"("step":4800)", R"("step":4800.5)")));
    EXPECT_FALSE(History::decode(line(R"("begin":"0")", R"("begin":0)")));
    EXPECT_FALSE(History::decode(line(R"("seq":"1",)", "")));
    // A version key inside the JSON has no effect on a live line. The version is judged from the
    // header, which is why the prefix with 2 is refused further down.
    EXPECT_TRUE(History::decode(line(R"("step":4800)", R"("step":4800,"version":7)")));

    const std::string valid = std::string(History::header) + json;
    EXPECT_TRUE(History::isHistory(valid));
    // This line starts with the same seven letters, so the word alone is not enough to recognise a
    // history line.
    EXPECT_FALSE(History::isHistory("HISTORYBASE\t1\t0\t0\t1\tAA=="));
    EXPECT_FALSE(History::decode("HISTORY\t2\t" + json));
    std::string padded = valid;
    // The added key costs 9 bytes besides its x characters, 8 before them and the closing quote
    // after, which gives the subtraction of 9. It goes in before the final brace, and the length
    // includes the header.
    padded.insert(padded.size() - 1, R"(,"pad":")" + std::string(8192 - valid.size() - 9, 'x') + "\"");
    ASSERT_EQ(padded.size(), 8192u);
    EXPECT_TRUE(History::decode(padded));
    // Two places from the end is just before the closing quote, so the x lands inside the pad
    // text. The JSON stays well-formed and only the length changes, to 8193.
    padded.insert(padded.size() - 2, "x");
    EXPECT_FALSE(History::decode(padded));
}

TEST(OverlayHistoryDecode, BackfillOverTheByteLimitIsRefused) {
    // 33 rows is the fewest a backfill may have, which leaves the byte count as the only thing
    // that can refuse the longer text. The limit of 2097152 bytes is itself accepted.
    std::string json = fx::withVersion(fx::historyDocument(33).encode());
    json.insert(json.size() - 1,
                R"(,"pad":")" + std::string(History::maximumBackfillBytes - json.size() - 9, 'x') + "\"");
    ASSERT_EQ(json.size(), 2097152u);
    EXPECT_TRUE(History::decodeBackfill(ExternalOverlayScene(1, json)));
    json.insert(json.size() - 2, "x");
    EXPECT_FALSE(History::decodeBackfill(ExternalOverlayScene(1, json)));
}

TEST(OverlayHistoryDecode, BackfillThroughChunkLines) {
    const History h = fx::historyDocument(500, "4");
    ExternalOverlaySceneAssembler assembler(*chunkKind("HISTORYBASE"));
    std::optional<ExternalOverlayScene> scene;
    // The scene is kept from whichever line makes the assembler return one. The chunks carry
    // revision 4 to match the document's serial, without which the decode below would refuse it.
    for (const std::string& line : fx::chunkLines("HISTORYBASE", 4, fx::withVersion(h.encode())))
        if (auto r = assembler.accept(line); r.scene) scene = r.scene;
    ASSERT_TRUE(scene);
    const auto decoded = History::decodeBackfill(*scene);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, h);
    EXPECT_EQ(decoded->publicationSerial(), 4u);
    EXPECT_EQ(decoded->publicationEpoch(), 3u);
}

} // namespace
} // namespace kirvo::overlay
