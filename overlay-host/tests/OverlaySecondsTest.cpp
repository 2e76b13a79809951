/*
 * Checks which documents ExternalOverlaySeconds takes and which it refuses, in two forms: a live
 * line, made of the header and the encoded body, and a backfill, where the body travels in an
 * ExternalOverlayScene with a revision. Fixtures build a valid document, a callback changes a
 * detail, and the result is encoded and decoded again. A live document holds up to 32 rows; a
 * backfill holds 33 to 1800 rows or 33 to 86400 packed records, so a case must pair its size with
 * the right form. Other tests work below the document, on bit patterns, edited JSON text, the byte
 * limit and the packed layout.
 */
#include "limits/Base64.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "tests/support/OverlayFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kirvo::overlay {

using limits::base64Decode;
using limits::base64Encode;

namespace {

using Seconds = ExternalOverlaySeconds;
namespace fx = fixtures;

std::string liveLine(const Seconds& d) {
    return std::string(Seconds::header) + d.encode();
}

// The default revision has to equal the serial the fixtures write, since a backfill whose serial
// differs from its scene's revision is refused: the table's serial "2" fails against revision 1.
std::optional<Seconds> backfill(const Seconds& d, std::uint64_t revision = 1) {
    return Seconds::decodeBackfill(ExternalOverlayScene(revision, fx::withVersion(d.encode())));
}

enum class Form { live, backfill };

struct Case {
    const char* name;
    // Built only when the loop reaches the case, so the largest documents, near 3.8 million
    // characters of base64, are not all held at once.
    std::function<Seconds()> make;
    bool accepted;
    Form form = Form::live;
};

// The change is applied to a finished, valid document, so a refusal can be put down to that
// change. An empty function tests false and is skipped.
Seconds rows(std::size_t n, std::function<void(Seconds&)> change = {}) {
    Seconds d = fx::secondsRowDocument(n);
    if (change) change(d);
    return d;
}

// Two places to interfere: `records` edits the seconds before they are packed, so the bytes carry
// the edit, while `change` edits the document afterwards and leaves the packed bytes as they were
// unless it rewrites them. A count of 34 set by `change` therefore disagrees with the 33 records
// packed.
Seconds packed(std::size_t n, std::function<void(std::vector<fx::SecondRecord>&)> records = {},
               std::function<void(Seconds&)> change = {}) {
    auto r = fx::validSeconds(n);
    if (records) records(r);
    Seconds d = fx::secondsPackedDocument(r);
    if (change) change(d);
    return d;
}

// Limits are tested in pairs, the last accepted value beside the first refused. Seconds end at
// 2^53 - 2, and a packed document's last second is start + count - 1: from 2^53 - 34, 33 records
// end at 2^53 - 2 and pass, while one later ends at 2^53 - 1 and fails. A start of 2^64 - 1 would
// wrap to 31 in 64-bit arithmetic, so it also guards against a check on the sum alone. 86401
// records take 3801644 base64 characters, below the 4194304-byte limit, so that case tests the
// count and not the size.
TEST(OverlaySecondsDecode, ShapesCountsAndRowsTable) {
    const std::vector<Case> cases = {
        {"live with no rows", [] { return rows(0); }, true},
        {"live with 32 rows", [] { return rows(32); }, true},
        {"live with 33 rows", [] { return rows(33); }, false},
        {"live in the packed form", [] { return packed(33); }, false},
        {"backfill with 32 rows", [] { return rows(32); }, false, Form::backfill},
        {"backfill with 33 rows", [] { return rows(33); }, true, Form::backfill},
        {"backfill with 1800 rows", [] { return rows(1800); }, true, Form::backfill},
        {"backfill with 1801 rows", [] { return rows(1801); }, false, Form::backfill},
        {"packed 32 records", [] { return packed(32); }, false, Form::backfill},
        {"packed 33 records", [] { return packed(33); }, true, Form::backfill},
        {"packed 1801 records", [] { return packed(1801); }, true, Form::backfill},
        {"packed 86400 records", [] { return packed(86400); }, true, Form::backfill},
        {"packed 86401 records", [] { return packed(86401); }, false, Form::backfill},
        {"seconds 10, 11, 12", [] { return rows(3); }, true},
        {"seconds 10, 12", [] { return rows(2, [](Seconds& d) { d.rows->at(1).second = "12"; }); }, false},
        {"seconds 10, 10", [] { return rows(2, [](Seconds& d) { d.rows->at(1).second = "10"; }); }, false},
        {"seconds 11, 10", [] { return rows(2, [](Seconds& d) { d.rows->at(0).second = "11"; }); }, false},
        {"second 2^53 - 2", [] { return rows(1, [](Seconds& d) { d.rows->at(0).second = "9007199254740990"; }); },
         true},
        {"second 2^53 - 1", [] { return rows(1, [](Seconds& d) { d.rows->at(0).second = "9007199254740991"; }); },
         false},
        {"second 010", [] { return rows(1, [](Seconds& d) { d.rows->at(0).second = "010"; }); }, false},
        {"row flags 31", [] { return rows(1, [](Seconds& d) { d.rows->at(0).flags = 31; }); }, true},
        {"row flags 32", [] { return rows(1, [](Seconds& d) { d.rows->at(0).flags = 32; }); }, false},
        {"deleted row with readings", [] { return rows(1, [](Seconds& d) { d.rows->at(0).flags = 8; }); }, true},
        {"row readings absent", [] { return rows(1, [](Seconds& d) { d.rows->at(0) = {"5", {}, {}, {}, {}, 0}; }); },
         true},
        {"packed start 2^53 - 34 with 33",
         [] { return packed(33, {}, [](Seconds& d) { d.start = "9007199254740958"; }); }, true, Form::backfill},
        {"packed start 2^53 - 33 with 33",
         [] { return packed(33, {}, [](Seconds& d) { d.start = "9007199254740959"; }); }, false, Form::backfill},
        {"packed start 2^64 - 1", [] { return packed(33, {}, [](Seconds& d) { d.start = "18446744073709551615"; }); },
         false, Form::backfill},
        {"packed start 01", [] { return packed(33, {}, [](Seconds& d) { d.start = "01"; }); }, false, Form::backfill},
        {"packed flags 31", [] { return packed(33, [](auto& r) { r[5].flags = 31; }); }, true, Form::backfill},
        {"packed flags 32", [] { return packed(33, [](auto& r) { r[5].flags = 32; }); }, false, Form::backfill},
        {"packed one byte more",
         [] {
             // 33 records of 33 bytes make 1089 bytes; this makes 1090 and encodes them anew, so
             // the text is still valid base64 and only its length disagrees with the count.
             return packed(33, {}, [](Seconds& d) {
                 auto bytes = *base64Decode(*d.packed);
                 bytes.push_back(1);
                 d.packed = base64Encode(bytes);
             });
         },
         false, Form::backfill},
        {"packed count one above the records", [] { return packed(33, {}, [](Seconds& d) { d.count = 34; }); }, false,
         Form::backfill},
        {"packed count negative", [] { return packed(33, {}, [](Seconds& d) { d.count = -1; }); }, false,
         Form::backfill},
        {"packed text not base64", [] { return packed(33, {}, [](Seconds& d) { d.packed->insert(4, "\n"); }); }, false,
         Form::backfill},
        {"packed with rows", [] { return packed(33, {}, [](Seconds& d) { d.rows = rows(33).rows; }); }, false,
         Form::backfill},
        {"packed without start", [] { return packed(33, {}, [](Seconds& d) { d.start.reset(); }); }, false,
         Form::backfill},
        {"packed without count", [] { return packed(33, {}, [](Seconds& d) { d.count.reset(); }); }, false,
         Form::backfill},
        {"rows with count", [] { return rows(33, [](Seconds& d) { d.count = 33; }); }, false, Form::backfill},
        {"rows with start", [] { return rows(33, [](Seconds& d) { d.start = "10"; }); }, false, Form::backfill},
        {"neither rows nor packed", [] { return rows(0, [](Seconds& d) { d.rows.reset(); }); }, false},
        {"count and start without packed", [] { return packed(33, {}, [](Seconds& d) { d.packed.reset(); }); }, false,
         Form::backfill},
        {"backfill serial not the revision", [] { return packed(33, {}, [](Seconds& d) { d.serial = "2"; }); }, false,
         Form::backfill},
        {"epoch 2", [] { return rows(1, [](Seconds& d) { d.epoch = "2"; }); }, false},
        {"generation 0, selection 0, origin 0", [] { return rows(1, [](Seconds& d) { d.generation = "0"; }); }, true},
        {"origin 2^64 - 1", [] { return rows(1, [](Seconds& d) { d.origin = "18446744073709551615"; }); }, true},
        {"origin -1", [] { return rows(1, [](Seconds& d) { d.origin = "-1"; }); }, false},
        {"serial 0", [] { return rows(1, [](Seconds& d) { d.serial = "0"; }); }, false},
        {"sampleRate 768000.5", [] { return rows(1, [](Seconds& d) { d.sampleRate = 768000.5; }); }, false},
    };
    for (const Case& c : cases) {
        const Seconds d = c.make();
        const auto decoded = c.form == Form::live ? Seconds::decode(liveLine(d)) : backfill(d);
        // Stops the table at the first wrong verdict; the name is the only clue to which case it
        // was.
        ASSERT_EQ(decoded.has_value(), c.accepted) << c.name;
        if (decoded) {
            // An accepted document must also come back equal, so a field lost or altered between
            // encode and decode fails here.
            EXPECT_EQ(*decoded, d) << c.name;
        }
    }
}

// Every reading position of a record, each pattern: only finite values and the payload-free quiet
// NaN pass.
TEST(OverlaySecondsDecode, PackedReadingPatternTable) {
    struct Pattern {
        // Kept as an integer because a NaN never compares equal as a double, and the cases differ
        // only in their bits.
        std::uint64_t bits;
        bool accepted;
    };
    const Pattern patterns[] = {
        {0x7FF8000000000000ull, true},  // absent
        {0x8000000000000000ull, true},  // -0.0
        {0x0000000000000001ull, true},  // the smallest subnormal
        {0x7FEFFFFFFFFFFFFFull, true},  // the largest finite
        {0x7FF8000000000001ull, false}, // a quiet NaN with a payload
        {0xFFF8000000000000ull, false}, // the negative quiet NaN
        {0x7FF0000000000001ull, false}, // a signalling NaN
        {0x7FF0000000000000ull, false}, // +infinity
        {0xFFF0000000000000ull, false}, // -infinity
    };
    for (std::size_t position = 0; position < 4; ++position) {
        for (const Pattern& p : patterns) {
            auto records = fx::validSeconds(40);
            // The last record is the one altered, so a check that stops early is caught. Record 39
            // starts at byte 1287 and its reading 3 fills bytes 1312 to 1319, the very end of the
            // 1320.
            records[39].readings[position] = p.bits;
            const auto d = fx::secondsPackedDocument(records);
            EXPECT_EQ(backfill(d).has_value(), p.accepted) << "reading " << position << " bits " << std::hex << p.bits;
            // The packed text alone must get the same verdict as the whole document around it.
            EXPECT_EQ(Seconds::validatePacked(*d.packed, 40), p.accepted);
        }
    }
}

TEST(OverlaySecondsDecode, LineFormAndJsonShape) {
    const Seconds d = fx::secondsRowDocument(2);
    const std::string line = liveLine(d);
    ASSERT_TRUE(Seconds::decode(line));
    EXPECT_TRUE(Seconds::isSeconds(line));
    // Shares its first seven letters with a live line's tag, so matching on those letters alone
    // would be wrong.
    EXPECT_FALSE(Seconds::isSeconds("SECONDSBASE\t1\t1\t0\t1\tAA=="));
    EXPECT_FALSE(Seconds::decode("SECONDS\t2\t" + d.encode()));
    // Edits a copy of the line, and only at the first match, so with two rows just the first row
    // changes. Text that is not found fails the test instead of leaving the line valid by
    // accident.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = line;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    EXPECT_TRUE(Seconds::decode(replaced(R"("second":"10")", R"("second":"10","rms":null)")));
    // A null counts as absent: rows given together with a real start or count are refused in the
    // table above.
    EXPECT_TRUE(Seconds::decode(replaced(R"("origin":"0")", R"("origin":"0","start":null,"count":null)")));
    EXPECT_FALSE(Seconds::decode(replaced(R"("second":"10")", R"("second":10)")));
    // Cut to eight bits, 256 would become 0, which is an accepted flags value; the number has to
    // be judged before it is narrowed.
    EXPECT_FALSE(Seconds::decode(replaced(R"("flags":1)", R"("flags":256)")));
    // The original array moves under the key "x", so the text stays well-formed JSON and only the
    // type of "rows" is wrong.
    EXPECT_FALSE(Seconds::decode(replaced(R"("rows":[)", R"("rows":{},"x":[)")));
}

TEST(OverlaySecondsDecode, BackfillOverTheByteLimitIsRefused) {
    std::string json = fx::withVersion(fx::secondsPackedDocument(fx::validSeconds(33)).encode());
    // Pads the document to exactly the limit by adding a member before the closing brace. The 9 is
    // what surrounds the padding: eight characters of ,"pad":" and the closing quote.
    json.insert(json.size() - 1,
                R"(,"pad":")" + std::string(Seconds::maximumBackfillBytes - json.size() - 9, 'x') + "\"");
    ASSERT_EQ(json.size(), 4194304u);
    EXPECT_TRUE(Seconds::decodeBackfill(ExternalOverlayScene(1, json)));
    // Two from the end is the padding's closing quote, so the extra byte lands inside the string:
    // the JSON stays valid and size is the only reason left to refuse it.
    json.insert(json.size() - 2, "x");
    EXPECT_FALSE(Seconds::decodeBackfill(ExternalOverlayScene(1, json)));
}

TEST(OverlaySecondsValidatePacked, CountsAreBoundedAndLengthsExact) {
    const std::string text = base64Encode(fx::packSeconds(fx::validSeconds(2)));
    EXPECT_TRUE(Seconds::validatePacked(text, 2));
    // Two records are 66 bytes, and a count of 1 calls for 33: surplus bytes are refused, not
    // ignored.
    EXPECT_FALSE(Seconds::validatePacked(text, 1));
    EXPECT_FALSE(Seconds::validatePacked(text, 0));
    EXPECT_FALSE(Seconds::validatePacked(text, 86401));
    // This count times 33 does not fit in 64 bits, so the bound on the count must hold without
    // relying on that product.
    EXPECT_FALSE(Seconds::validatePacked(text, std::numeric_limits<std::int64_t>::max()));
}

// Pins the record layout: one flags byte, then four 8-byte readings starting at offsets 1, 9, 17
// and 25, which makes 33 bytes. The byte checks are on what fx::packSeconds writes; the last line
// shows the decoder accepts a document made from the same records.
TEST(OverlaySecondsDecode, PackedRecordsAreReadAtTheirOffsets) {
    auto records = fx::validSeconds(33);
    records[0].flags = 17;
    records[0].readings = {fx::readingBits(-23.25), Seconds::absentReadingBits, fx::readingBits(-0.5),
                           fx::readingBits(-30.0)};
    const auto bytes = fx::packSeconds(records);
    EXPECT_EQ(bytes.size(), 33u * 33u);
    EXPECT_EQ(bytes[0], 17);
    // s is absent: bytes 9 to 16 hold 0x7FF8000000000000 little-endian.
    EXPECT_EQ(bytes[15], 0xF8);
    // The highest byte comes last; in big-endian order 0x7F would stand at byte 9 instead.
    EXPECT_EQ(bytes[16], 0x7F);
    EXPECT_EQ(bytes[9], 0x00);
    EXPECT_TRUE(backfill(fx::secondsPackedDocument(records)));
}

} // namespace
} // namespace kirvo::overlay
