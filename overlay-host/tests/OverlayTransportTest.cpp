/*
 * Checks that the transport decoder accepts well-formed step documents in two forms, a header line
 * and a backfill scene, and refuses near misses. The tests start from fixture steps, change a
 * detail and compare the outcome. In the table, steps are edited before they are packed to base64
 * and document fields after, so a row can break either a record rule or the agreement between
 * records and document. The tests share no mutable state, so their order does not matter.
 */
#include "limits/Base64.h"
#include "model/transport/ExternalOverlayTransport.h"
#include "tests/support/OverlayFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kirvo::overlay {

using limits::base64Decode;
using limits::base64Encode;

namespace {

using Transport = ExternalOverlayTransport;
namespace fx = fixtures;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string liveLine(const Transport& t) {
    return std::string(Transport::header) + t.encode();
}

// Flips the lowest bit of the last data character before the padding: a spare bit when the text
// has padding.
std::string withSpareBit(std::string packed) {
    const std::size_t at = packed.find_last_not_of('=');
    // The index in kAlphabet is the six-bit value, so XOR with 1 swaps neighbours: A (0) becomes B
    // (1) and B becomes A. One pad character leaves two spare bits and two leave four, so the
    // decoded bytes would stay the same.
    packed[at] = kAlphabet[kAlphabet.find(packed[at]) ^ 1];
    return packed;
}

// Picks the decoder entry point and with it the step limit: live passes 32 steps and refuses 33,
// backfill passes 65536 and refuses 65537.
enum class Form { live, backfill };

// One table row. Both edit functions are called without a check, so a row with nothing to change
// passes noSteps or noDocument; an empty std::function would throw.
struct Case {
    const char* name;
    std::size_t steps;
    std::function<void(std::vector<fx::Step>&)> editSteps; // before packing
    // Does not repack the steps, which is how count can be made to disagree with the records.
    std::function<void(Transport&)> editDocument;          // after packing
    bool accepted;
    Form form = Form::live;
};

// The default revision of 1 equals the serial of an unedited fixture document. Backfill decoding
// refuses a serial that differs from the scene's revision, so changing either one alone makes the
// document fail.
std::optional<Transport> decodeAs(Form form, const Transport& t, std::uint64_t revision = 1) {
    if (form == Form::live) return Transport::decode(liveLine(t));
    return Transport::decodeBackfill(ExternalOverlayScene(revision, t.encode()));
}

void noSteps(std::vector<fx::Step>&) {}
void noDocument(Transport&) {}

TEST(OverlayTransportDecode, DocumentAndRecordRulesTable) {
    using S = std::vector<fx::Step>;
    // f is captured by copy because the returned function is stored in a row and runs after this
    // call has ended.
    auto step0 = [](std::function<void(fx::Step&)> f) { return [f](S& s) { f(s[0]); }; };
    // Sets the three fields together because validity depends on the combination: pulldown passes
    // with 24 but not with 25, and drop passes with 30 but not with 24 or 50.
    auto frameRate = [&](std::uint32_t base, std::uint8_t pulldown, std::uint8_t drop) {
        return step0(
            [=](fx::Step& s) { s.frameRateBase = base, s.frameRatePulldown = pulldown, s.frameRateDrop = drop; });
    };
    // extra runs after the fields are cleared, so a row can put back a single field and show that
    // this alone makes the gap step invalid.
    auto gapStep = [&](std::function<void(fx::Step&)> extra) {
        return step0([extra](fx::Step& s) {
            s.gap = 1, s.frameRateBase = 0, s.hasEditOrigin = 0, s.hasHostSample = 0, s.playing = 0;
            extra(s);
        });
    };
    // A NaN edit origin matters only while its flag is set: with hasEditOrigin 0 the step is
    // accepted and the NaN stays in the packed bytes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Rows often sit on both sides of a limit, so a check that is off by one breaks a row:
    // boundary 9 passes and 10 fails.
    std::vector<Case> cases = {
        {"valid", 3, noSteps, noDocument, true},
        {"32 live steps", 32, noSteps, noDocument, true},
        {"33 live steps", 33, noSteps, noDocument, false},
        {"65536 backfill steps", 65536, noSteps, noDocument, true, Form::backfill},
        {"65537 backfill steps", 65537, noSteps, noDocument, false, Form::backfill},
        {"count 0 live", 0, noSteps, noDocument, false},
        {"count 0 backfill", 0, noSteps, noDocument, false, Form::backfill},
        {"count one above the records", 2, noSteps, [](Transport& t) { t.count = 3; }, false},
        {"count one below the records", 2, noSteps, [](Transport& t) { t.count = 1; }, false},
        {"one byte past the records", 2, noSteps,
         [](Transport& t) {
             // Decoding and encoding again keeps the base64 well formed, so the fault is the byte
             // length: one more than two whole records.
             auto bytes = *base64Decode(t.packed);
             bytes.push_back(0);
             t.packed = base64Encode(bytes);
         },
         false},
        {"pad characters missing", 1, noSteps, [](Transport& t) { t.packed.erase(t.packed.find('=')); }, false},
        {"a line break inside packed", 2, noSteps, [](Transport& t) { t.packed.insert(8, "\n"); }, false},
        {"non-zero spare bits", 1, noSteps, [](Transport& t) { t.packed = withSpareBit(t.packed); }, false},
        {"version 2", 2, noSteps, [](Transport& t) { t.version = 2; }, false},
        {"epoch 4", 2, noSteps, [](Transport& t) { t.epoch = "4"; }, false},
        {"generation 0", 2, noSteps, [](Transport& t) { t.generation = "0"; }, false},
        {"serial 0", 2, noSteps, [](Transport& t) { t.serial = "0"; }, false},
        {"retainedBegin -1", 2, noSteps, [](Transport& t) { t.retainedBegin = "-1"; }, false},
        {"sampleRate 999.5", 2, noSteps, [](Transport& t) { t.sampleRate = 999.5; }, false},
        {"sampleRate 768000", 2, noSteps, [](Transport& t) { t.sampleRate = 768000.0; }, true},
        {"captureEnd equal to captureBegin, next begins there", 2,
         [](S& s) { s[0].captureEnd = s[0].captureBegin, s[1].captureBegin = s[0].captureEnd; }, noDocument, true},
        {"captureEnd before captureBegin", 2, step0([](fx::Step& s) { s.captureEnd = s.captureBegin - 1; }), noDocument,
         false},
        {"second step begins before the first ends", 2, [](S& s) { s[1].captureBegin = s[0].captureEnd - 1; },
         noDocument, false},
        {"touching ordinal ranges", 2, [](S& s) { s[1].firstOrdinal = s[0].lastOrdinal; }, noDocument, false},
        {"ordinals with a gap", 2, [](S& s) { s[1].firstOrdinal = s[0].lastOrdinal + 100, s[1].lastOrdinal += 100; },
         noDocument, true},
        {"lastOrdinal below firstOrdinal", 2, step0([](fx::Step& s) { s.lastOrdinal = s.firstOrdinal - 1; }),
         noDocument, false},
        {"ordinals above 2^63 compare unsigned", 2,
         [](S& s) {
             // The ranges are 2^63 to 2^63 + 1, then 2^63 + 2 alone. Read as signed 64-bit these
             // are negative, so a decoder that refused negative ordinals would fail this row. A
             // range may also hold a single ordinal.
             s[0].firstOrdinal = 1ull << 63, s[0].lastOrdinal = (1ull << 63) + 1, s[1].firstOrdinal = (1ull << 63) + 2,
             s[1].lastOrdinal = s[1].firstOrdinal;
         },
         noDocument, true},
        {"captureBegin one below retainedBegin", 2, noSteps, [](Transport& t) { t.retainedBegin = "1"; }, false},
        {"captureBegin at retainedBegin", 2, step0([](fx::Step& s) { s.captureBegin = 5; }),
         [](Transport& t) { t.retainedBegin = "5"; }, true},
        {"negative captureBegin with retainedBegin 0", 2, step0([](fx::Step& s) { s.captureBegin = -1; }), noDocument,
         false},
        {"base 0 with pulldown", 2, frameRate(0, 1, 0), noDocument, false},
        {"base 0 with drop", 2, frameRate(0, 0, 1), noDocument, false},
        {"base 0 plain", 2, frameRate(0, 0, 0), noDocument, true},
        {"24 with pulldown", 2, frameRate(24, 1, 0), noDocument, true},
        {"24 with drop", 2, frameRate(24, 0, 1), noDocument, false},
        {"25 with pulldown", 2, frameRate(25, 1, 0), noDocument, false},
        {"50 with drop", 2, frameRate(50, 0, 1), noDocument, false},
        {"30 with pulldown and drop", 2, frameRate(30, 1, 1), noDocument, true},
        {"60 with pulldown and drop", 2, frameRate(60, 1, 1), noDocument, true},
        {"48", 2, frameRate(48, 0, 0), noDocument, false},
        {"base with all bits set", 2, frameRate(0xFFFFFFFF, 0, 0), noDocument, false},
        {"boundary 9", 2, step0([](fx::Step& s) { s.boundary = 9; }), noDocument, true},
        {"boundary 10", 2, step0([](fx::Step& s) { s.boundary = 10; }), noDocument, false},
        {"boundary all 0xFF", 2, step0([](fx::Step& s) { s.boundary = 0xFFFFFFFF; }), noDocument, false},
        {"pulldown byte 2", 2, step0([](fx::Step& s) { s.frameRateBase = 30, s.frameRatePulldown = 2; }), noDocument,
         false},
        {"drop byte 2", 2, step0([](fx::Step& s) { s.frameRateBase = 30, s.frameRateDrop = 2; }), noDocument, false},
        {"hasEditOrigin byte 2", 2, step0([](fx::Step& s) { s.hasEditOrigin = 2; }), noDocument, false},
        {"hasHostSample byte 2", 2, step0([](fx::Step& s) { s.hasHostSample = 2; }), noDocument, false},
        {"playing byte 2", 2, step0([](fx::Step& s) { s.playing = 2; }), noDocument, false},
        {"gap byte 2", 2, step0([](fx::Step& s) { s.gap = 2; }), noDocument, false},
        {"gap step plain", 2, gapStep([](fx::Step&) {}), noDocument, true},
        {"gap step with playing", 2, gapStep([](fx::Step& s) { s.playing = 1; }), noDocument, false},
        {"gap step with a frame rate", 2, gapStep([](fx::Step& s) { s.frameRateBase = 25; }), noDocument, false},
        {"gap step with an edit origin", 2, gapStep([](fx::Step& s) { s.hasEditOrigin = 1; }), noDocument, false},
        {"gap step with a host sample", 2, gapStep([](fx::Step& s) { s.hasHostSample = 1; }), noDocument, false},
        {"NaN edit origin without its flag", 2,
         step0([=](fx::Step& s) { s.hasEditOrigin = 0, s.editOriginSeconds = nan; }), noDocument, true},
        {"NaN edit origin with its flag", 2, step0([=](fx::Step& s) { s.editOriginSeconds = nan; }), noDocument, false},
        {"infinite edit origin with its flag", 2, step0([=](fx::Step& s) { s.editOriginSeconds = -inf; }), noDocument,
         false},
        {"any hostSampleBegin without its flag", 2,
         step0([](fx::Step& s) { s.hasHostSample = 0, s.hostSampleBegin = std::numeric_limits<std::int64_t>::min(); }),
         noDocument, true},
        {"a fault in the last step", 5, [](S& s) { s.back().boundary = 10; }, noDocument, false},
        {"backfill serial is the revision", 2, noSteps, noDocument, true, Form::backfill},
        {"backfill serial is not the revision", 2, noSteps, [](Transport& t) { t.serial = "2"; }, false,
         Form::backfill},
    };
    for (const Case& c : cases) {
        auto steps = fx::validSteps(c.steps);
        c.editSteps(steps);
        // The steps are packed here, so a later change to them would not reach the document.
        Transport t = fx::transportDocument(steps);
        c.editDocument(t);
        const auto decoded = decodeAs(c.form, t);
        // A mismatch ends the whole test at this row, and later rows are not run.
        ASSERT_EQ(decoded.has_value(), c.accepted) << c.name;
        if (decoded) {
            // Catches a field that is lost or altered on the way even though decoding succeeded.
            EXPECT_EQ(*decoded, t) << c.name;
        }
    }
}

TEST(OverlayTransportDecode, LineFormAndLength) {
    const Transport t = fx::transportDocument(fx::validSteps(2));
    const std::string line = liveLine(t);
    ASSERT_TRUE(Transport::decode(line));
    EXPECT_TRUE(Transport::isTransport(line));
    EXPECT_FALSE(Transport::isTransport("TRANSPORTBASE\t1\t"));
    EXPECT_FALSE(Transport::decode("TRANSPORT\t2\t" + t.encode()));
    EXPECT_FALSE(Transport::decode(t.encode()));
    EXPECT_FALSE(Transport::decode(line + " "));

    // Padding with a key the document does not define: 8192 bytes pass, 8193 do not.
    std::string padded = line;
    // The insert goes before the closing brace. The 9 counts the characters around the filler:
    // eight before it and its closing quote. A line of 400 bytes gets 7783 x, and 400 + 9 + 7783
    // is 8192.
    padded.insert(padded.size() - 1, R"(,"pad":")" + std::string(8192 - line.size() - 9, 'x') + "\"");
    ASSERT_EQ(padded.size(), 8192u);
    EXPECT_TRUE(Transport::decode(padded));
    // Two from the end is just before the filler's closing quote, so the JSON stays valid and the
    // length alone causes the refusal.
    padded.insert(padded.size() - 2, "x");
    EXPECT_FALSE(Transport::decode(padded));
}

TEST(OverlayTransportDecode, JsonShapeRefusals) {
    const std::string json = fx::transportDocument(fx::validSteps(2)).encode();
    // Swaps the first match in valid JSON. If the fixture's text no longer contains from, the
    // expectation names it and replace then throws, so a refusal cannot be credited to an edit
    // that did not happen.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = json;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return std::string(Transport::header) + s.replace(at, from.size(), to);
    };
    EXPECT_FALSE(Transport::decode(replaced(R"("epoch":"3")", R"("epoch":3)")));
    EXPECT_FALSE(Transport::decode(replaced(R"("incomplete":false,)", "")));
    // 2.0 has the same value as 2, yet count must be written as an integer.
    EXPECT_FALSE(Transport::decode(replaced(R"("count":2)", R"("count":2.0)")));
    EXPECT_FALSE(Transport::decode(replaced(R"("retainedBegin":"0")", R"("retainedBegin":null)")));
    EXPECT_TRUE(Transport::decode(replaced(R"("incomplete":false)", R"("incomplete":true)")));
}

TEST(OverlayTransportDecode, BackfillOverTheByteLimitIsRefused) {
    Transport t = fx::transportDocument(fx::validSteps(1));
    std::string json = t.encode();
    // The same filler sum as for the live line. The document must be at least nine bytes below the
    // limit, or the unsigned subtraction wraps.
    json.insert(json.size() - 1, R"(,"pad":")" + std::string(Transport::maximumBytes - json.size() - 9, 'x') + "\"");
    ASSERT_EQ(json.size(), Transport::maximumBytes);
    EXPECT_TRUE(Transport::decodeBackfill(ExternalOverlayScene(1, json)));
    json.insert(json.size() - 2, "x");
    EXPECT_FALSE(Transport::decodeBackfill(ExternalOverlayScene(1, json)));
}

TEST(OverlayTransportValidatePacked, ChecksCountBoundsAndRecords) {
    const auto steps = fx::validSteps(3);
    const std::string packed = base64Encode(fx::packSteps(steps));
    EXPECT_TRUE(Transport::validatePacked(packed, 3, 0));
    EXPECT_FALSE(Transport::validatePacked(packed, 2, 0));
    EXPECT_FALSE(Transport::validatePacked(packed, 0, 0));
    EXPECT_FALSE(Transport::validatePacked(packed, 3, -1));
    EXPECT_FALSE(Transport::validatePacked(packed, 3, 1)); // the first step begins at 0
    // Multiplying this count by a record size of two bytes or more overflows signed 64-bit, so the
    // refusal must not rest on that product.
    EXPECT_FALSE(Transport::validatePacked(packed, std::numeric_limits<std::int64_t>::max(), 0));
    EXPECT_FALSE(Transport::validatePacked(packed, 65537, 0));
}

TEST(OverlayTransportDecode, PublicationAccessors) {
    Transport t = fx::transportDocument(fx::validSteps(1), "18446744073709551615");
    // 2^53 + 1 is the first whole number a double cannot hold; passing through one would give
    // 9007199254740992. It is odd like the fixture's 3, while the table refuses 4.
    t.epoch = "9007199254740993";
    const auto decoded = Transport::decode(liveLine(t));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->publicationEpoch(), 9007199254740993ull);
    EXPECT_EQ(decoded->publicationSerial(), 18446744073709551615ull);
}

} // namespace
} // namespace kirvo::overlay
