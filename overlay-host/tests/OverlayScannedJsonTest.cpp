// Reading straight from the text (scanRecord) against the parse tree (readRecord): for every text,
// both accept with the same record or both refuse.

#include "model/archive/ExternalOverlayArchive.h"
#include "model/json/JsonFieldReader.h"
#include "model/scene/ChunkKinds.h"
#include "limits/Base64.h"
#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "tests/support/OverlayFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kirvo::overlay {

using limits::base64Encode;

namespace {

struct Inner {
    std::int64_t k = 0;
    std::string s;
    bool operator==(const Inner&) const = default;
};

struct Probe {
    std::int64_t n = 0;
    std::int32_t w = 0;
    std::uint8_t u = 0;
    double x = 0.0;
    std::string t;
    bool b = false;
    std::optional<double> o;
    std::vector<Inner> list;
    std::optional<Inner> inner;
    std::vector<std::optional<double>> nums;
    bool operator==(const Probe&) const = default;
};

template <class IO, class I>
void innerFields(IO& io, I& i) {
    io.integer("k", i.k);
    io.text("s", i.s);
}

template <class IO, class P>
void probeFields(IO& io, P& p) {
    io.integer("n", p.n);
    io.integer("w", p.w);
    io.integer("u", p.u);
    io.number("x", p.x);
    io.text("t", p.t);
    io.boolean("b", p.b);
    io.optionalNumber("o", p.o);
    io.objectArray("list", p.list, [](auto& inner, auto& i) { innerFields(inner, i); });
    io.optionalObject("inner", p.inner, [](auto& inner, auto& i) { innerFields(inner, i); });
    io.array("nums", p.nums);
}

const std::string kValid =
    R"({"n":4800,"w":-7,"u":255,"x":1.5,"t":"a\u00e9\ud83d\ude00\/\"","b":true,"o":null,)"
    R"("list":[{"k":1,"s":"p"},{"k":-2,"s":"q\n"}],"inner":{"k":3,"s":""},"nums":[1,2.5e3,-0.0,null],)"
    R"("zz":{"deep":[[{"q":null}]],"f":false,"g":"\u0000"}})";

// Both readers' verdicts on text; a test failure names the text.
void expectSameVerdict(const std::string& text) {
    const auto fields = [](auto& io, Probe& p) { probeFields(io, p); };
    const auto parsed = readRecord<Probe>(text, fields);
    const auto scanned = scanRecord<Probe>(text, fields);
    ASSERT_EQ(scanned.has_value(), parsed.has_value()) << text;
    if (parsed) {
        EXPECT_EQ(*scanned, *parsed) << text;
    }
}

// The valid text with its "zz" value replaced.
std::string withUnread(const std::string& value) {
    const std::size_t at = kValid.find("\"zz\":") + 5;
    return kValid.substr(0, at) + value + "}";
}

std::string nestedArrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(OverlayScannedJson, AgreesWithTheParseTreeOnEveryRule) {
    ASSERT_TRUE(scanRecord<Probe>(kValid, [](auto& io, Probe& p) { probeFields(io, p); }));
    const std::vector<std::string> texts = {
        kValid,
        " " + kValid,
        kValid + " ",
        kValid + "{}",
        "\xEF\xBB\xBF" + kValid,
        "[" + kValid + "]",
        "{}",
        // Values that are read, at their edges.
        R"({"n":-0,"w":2147483647,"u":0,"x":-123456789012345678901234567890,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n":9223372036854775808,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":2147483648,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":256,"x":1,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n":4800.0,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":5e-400,"t":"","b":false,"list":[],"nums":[-1e-400]})",
        R"({"n":1,"w":1,"u":0,"x":1.7976931348623157e308,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1.7976931348623159e308,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1e400,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"\ud800","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"\udc00x","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"\ud800\u0041","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"\u00G0","b":false,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"\x","b":false,"list":[],"nums":[]})",
        "{\"n\":1,\"w\":1,\"u\":0,\"x\":1,\"t\":\"\xC3\x28\",\"b\":false,\"list\":[],\"nums\":[]}",
        "{\"n\":1,\"w\":1,\"u\":0,\"x\":1,\"t\":\"tab\there\",\"b\":false,\"list\":[],\"nums\":[]}",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[{"k":1,"s":"","k":2}],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[],"\u006e":2})",
        R"({ "n" : 1 , "w":1,"u":0,"x":1,"t":"","b":false,"list":[ ],"nums":[ 1 , null ] })",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[],})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[1,]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[01]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":["1"]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":null,"list":[],"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":{},"nums":[]})",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[],"inner":7})",
        R"({"n":1 "w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[]})",
        R"({"n"1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[],"nums":[]})",
        // Values that are never read are judged all the same.
        withUnread("[1,2,}"),
        withUnread(R"({"a":1,"a":2})"),
        withUnread(R"([{"a":1},{"a":1,"\u0061":1}])"),
        withUnread(R"({"a":{"k":1},"b":{"k":1}})"),
        withUnread(R"("\u12")"),
        withUnread(R"("\ud83d")"),
        withUnread("\"\x01\""),
        withUnread("tru"),
        withUnread("nulll"),
        withUnread("-"),
        withUnread("1."),
        withUnread(".5"),
        withUnread("1e+"),
        withUnread("+1"),
        withUnread("1e400"),
        withUnread(std::string(400, '9')),
        withUnread("-" + std::string(30, '9')),
        withUnread("0.000001e-330"),
        withUnread("[ 1 ,\n\t2\r]"),
        withUnread("{\"a\" :1}"),
        withUnread("{\"a\":1,}"),
        withUnread("[1 2]"),
        withUnread("{\"a\" 1}"),
        // The top level is 1, so 31 arrays inside a member reach 32.
        withUnread(nestedArrays(31)),
        withUnread(nestedArrays(32)),
        // An entry of "list" is level 3: 29 arrays inside reach 32.
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[{"k":1,"s":"","d":)" + nestedArrays(29) +
            "}],\"nums\":[]}",
        R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[{"k":1,"s":"","d":)" + nestedArrays(30) +
            "}],\"nums\":[]}",
    };
    for (const std::string& text : texts) expectSameVerdict(text);
}

// Containers are skipped 32 bytes at a time (16 without AVX2): strings, escapes and brackets at
// every offset of a block, read ("list") and unread, well formed and not.
TEST(OverlayScannedJson, AgreesWithTheParseTreeAtEveryBlockOffset) {
    const std::string head = R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":[)";
    for (std::size_t shift = 0; shift < 33; ++shift) {
        const std::string pad(shift, ' ');
        const std::string tricky = R"("x]\"}{[\\" , {"a":"}\\\"]"} , [[]])";
        for (const std::string& text : {
                 withUnread("[" + pad + tricky + "]"),
                 withUnread("[" + pad + tricky),
                 withUnread("[" + pad + tricky + "]]"),
                 withUnread("[" + pad + "\\" + tricky + "]"),
                 withUnread("[" + pad + nestedArrays(30) + "]"),
                 withUnread("[" + pad + nestedArrays(31) + "]"),
                 withUnread("{\"" + pad + "\\\"\":" + nestedArrays(30) + "}"),
                 head + pad + R"({"k":1,"s":"]}\"[\\"},{"k":2,"s":"{"}],"nums":[]})",
                 head + pad + R"({"k":1,"s":"]}\"[\\"},{"k":2,"s":"{"],"nums":[]})",
                 head + pad + R"({"k":1,"s":"]}\"[\\"}},{"k":2,"s":"{"}],"nums":[]})",
             })
            expectSameVerdict(text);
        // The well-formed ones are taken, not merely refused by both.
        const auto fields = [](auto& io, Probe& p) { probeFields(io, p); };
        EXPECT_TRUE(scanRecord<Probe>(withUnread("[" + pad + tricky + "]"), fields)) << shift;
        EXPECT_TRUE(scanRecord<Probe>(withUnread("{\"" + pad + "\\\"\":" + nestedArrays(30) + "}"), fields)) << shift;
        EXPECT_TRUE(scanRecord<Probe>(head + pad + R"({"k":1,"s":"]}\"[\\"},{"k":2,"s":"{"}],"nums":[]})", fields))
            << shift;
    }
}

// Members find their strings' ends from flags taken 64 bytes at a time, and the last bytes of a
// text one at a time: keys, strings, escapes and raw controls at every offset of two windows, in
// list entries (scanned where they lie) and at the end of the text.
TEST(OverlayScannedJson, AgreesWithTheParseTreeAcrossStringWindows) {
    const std::string head = R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"nums":[],"list":[{"k":1,"s":")";
    const auto fields = [](auto& io, Probe& p) { probeFields(io, p); };
    for (std::size_t shift = 0; shift < 140; ++shift) {
        const std::string pad(shift, 'p');
        const std::string good = head + pad + R"("},{"k":2,"s":"q"}]})";
        for (const std::string& text : {
                 good,
                 head + pad + R"(\"x"},{"k":2,"s":"q"}]})",
                 head + pad + "\x01\"},{\"k\":2,\"s\":\"q\"}]}",
                 head + pad + R"("},{"k\u0000":2,"s":"q"}]})",
                 head + pad + "\"},{\"k\x1F\":2,\"s\":\"q\"}]}",
                 head + pad + R"("} {"k":2,"s":"q"}]})",
                 head + pad + R"("},{"k":2,"s":"q"]})",
                 head + pad + R"("},{"k":2 ,"s":"q" }]})",
                 head + pad + R"("}],"t":"x"})",
                 head + pad + R"("}]})" + " ",
                 head + pad + R"("}])",
             })
            expectSameVerdict(text);
        const auto probe = scanRecord<Probe>(good, fields);
        ASSERT_TRUE(probe) << shift;
        EXPECT_EQ(probe->list[0].s, pad);
    }
}

// Keys are compared as words that may overlap: a key one byte off anywhere is another key, at
// every length.
TEST(OverlayScannedJson, KeysMatchOnlyInEveryByte) {
    struct One {
        std::string v;
    };
    for (std::size_t n = 1; n <= 20; ++n) {
        std::string key;
        for (std::size_t i = 0; i < n; ++i) key.push_back(static_cast<char>('a' + i));
        const auto fields = [&](auto& io, One& r) { io.text(key, r.v); };
        const auto text = [](const std::string& k) { return "{\"" + k + "\":\"x\"}"; };
        EXPECT_TRUE(scanRecord<One>(text(key), fields)) << n;
        for (std::size_t i = 0; i < n; ++i) {
            std::string other = key;
            other[i] = 'Z';
            EXPECT_FALSE(scanRecord<One>(text(other), fields)) << n << " " << i;
        }
    }
}

// An array's entries are counted where its object skips it: each list takes room for exactly its
// entries, whether its commas fall in blocks of brackets, of plain values or of escapes.
TEST(OverlayScannedJson, ArraysTakeExactlyTheRoomOfTheirEntries) {
    const auto fields = [](auto& io, Probe& p) { probeFields(io, p); };
    const auto withLists = [](const std::string& list, const std::string& nums) {
        return R"({"n":1,"w":1,"u":0,"x":1,"t":"","b":false,"list":)" + list + R"(,"nums":)" + nums + "}";
    };
    const auto repeat = [](const std::string& entry, std::size_t n) {
        std::string out = "[";
        for (std::size_t k = 0; k < n; ++k) out += (k ? "," : "") + entry;
        return out + "]";
    };
    const struct {
        std::string text;
        std::size_t list, nums;
    } cases[] = {
        {kValid, 2, 4},
        {withLists("[ ]", "[1]"), 0, 1},
        {withLists("[]", repeat("1", 70)), 0, 70},
        {withLists(repeat(R"({"k":1,"s":"\\\"\n"})", 9), repeat("null", 33)), 9, 33},
        {withLists(repeat(R"({"k":1,"s":"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t"})", 5), "[ 1 , 2 ]"), 5, 2},
    };
    for (const auto& c : cases) {
        const auto probe = scanRecord<Probe>(c.text, fields);
        ASSERT_TRUE(probe) << c.text;
        EXPECT_EQ(probe->list.size(), c.list) << c.text;
        EXPECT_EQ(probe->list.capacity(), c.list) << c.text;
        EXPECT_EQ(probe->nums.capacity(), c.nums) << c.text;
    }
}

// The nesting limit of a skipped container holds wherever its deepest bracket falls in a block,
// also when the block closes brackets before it opens more.
TEST(OverlayScannedJson, SkippedContainersKeepTheNestingLimitAtEveryOffset) {
    for (const std::size_t deepest : {2u, 15u, 16u, 17u, 31u}) {
        for (std::size_t first = 2; first <= deepest; ++first) {
            // Down to `first`, one up, then down to `deepest` and back up.
            const std::string value =
                std::string(first, '[') + "]" + std::string(deepest - first + 1, '[') + std::string(deepest, ']');
            for (std::size_t shift = 0; shift < 33; ++shift) {
                const std::string text = std::string(shift, ' ') + value + " ";
                EXPECT_EQ(jsonscan::valueEnd(text, shift, deepest), shift + value.size()) << deepest << " " << first;
                EXPECT_FALSE(jsonscan::valueEnd(text, shift, deepest - 1)) << deepest << " " << first << " " << shift;
            }
        }
    }
}

// Every one-byte change of a valid text (a byte replaced, removed or put in front): each break
// a reader could judge differently, from the frame to the escapes.
TEST(OverlayScannedJson, AgreesWithTheParseTreeOnEveryOneByteChange) {
    const std::string bytes = "\"\\{}[],: 0-1e.uantrx\x01\x7F\xC3";
    for (std::size_t i = 0; i < kValid.size(); ++i) {
        std::string removed = kValid;
        removed.erase(i, 1);
        expectSameVerdict(removed);
        for (const char b : bytes) {
            std::string replaced = kValid;
            replaced[i] = b;
            expectSameVerdict(replaced);
            std::string inserted = kValid;
            inserted.insert(i, 1, b);
            expectSameVerdict(inserted);
        }
    }
}

// Records in an array are read in one pass while they keep their writer's shape, and again by the
// full scan when they do not: every way a record can leave that shape, taken or refused as the
// parse tree does, with optional fields at the end left out or null.
TEST(OverlayScannedJson, RecordsLeavingTheirWritersShapeAgreeWithTheParseTree) {
    struct Row {
        std::int64_t k = 0;
        std::string s;
        std::optional<std::string> note;
        std::optional<std::int64_t> at;
        bool operator==(const Row&) const = default;
    };
    struct Rows {
        std::vector<Row> rows;
        bool operator==(const Rows&) const = default;
    };
    const auto fields = [](auto& io, Rows& r) {
        io.objectArray("rows", r.rows, [](auto& inner, Row& row) {
            inner.integer("k", row.k);
            inner.text("s", row.s);
            inner.optionalText("note", row.note);
            inner.optionalInteger("at", row.at);
        });
    };
    const std::string good = R"({"k":1,"s":"p","note":"n","at":2})";
    const std::string entries[] = {
        good,
        R"({"k":1,"s":"p"})",
        R"({"k":1,"s":"p","note":"n"})",
        R"({"k":1,"s":"p","note":null,"at":null})",
        R"({"k":1,"s":"p","at":2})",
        R"({"k":1,"s":"p","at":2,"note":"n"})",
        R"({"s":"p","k":1})",
        R"({"k":1,"s":"p","note":"n","at":2,"z":[1,{"y":null}]})",
        R"({"k":1,"s":"p","note":"n","at":2,"z":[1,}})",
        R"({"k":1,"s":"p","note":"n","at":2,"k":1})",
        R"({"k":1,"s":"p","z":0,"note":"n"})",
        R"({"k":1})",
        R"({"k":1,"s":"p",})",
        R"({"k":1,"s":"p"]})",
        R"({"k":1,"s":"p"}})",
        R"({"k":1,"s":"p" })",
        R"({"k":1 ,"s":"p"})",
        R"({"k":1 "s":"p"})",
        R"({"k": 1,"s":"p"})",
        R"({ "k":1,"s":"p"})",
        R"({"k":1,"s":"p\n"})",
        R"({"k":1,"s":"\u0070"})",
        R"({"\u006b":1,"s":"p"})",
        R"({"k":null,"s":"p"})",
        R"({"k":"1","s":"p"})",
        R"({"k":1,"s":1})",
        R"({"k":1.0,"s":"p"})",
        R"({"k":01,"s":"p"})",
        R"({"k":1,"s":"p","at":true})",
        R"({"k":[1],"s":"p"})",
        R"({"k":{},"s":"p"})",
        R"({"k":,"s":"p"})",
        R"({"k":1,"s":"p")",
        R"({"k":1,"s":"p)",
        R"({"k":1,"s":"p"},)",
        R"({})",
        R"([])",
        R"(1)",
    };
    for (const std::string& entry : entries) {
        for (const std::string& text :
             {R"({"rows":[)" + entry + "]}", R"({"rows":[)" + good + "," + entry + "]}",
              R"({"rows":[)" + entry + "," + good + "]}", R"({"rows":[)" + entry + " , " + good + "]}"}) {
            const auto parsed = readRecord<Rows>(text, fields);
            const auto scanned = scanRecord<Rows>(text, fields);
            ASSERT_EQ(scanned.has_value(), parsed.has_value()) << text;
            if (parsed) {
                EXPECT_EQ(*scanned, *parsed) << text;
            }
        }
    }
    const auto taken = scanRecord<Rows>(R"({"rows":[{"k":1,"s":"p"},{"k":2,"s":"q","note":null,"at":3}]})", fields);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->rows, (std::vector<Row>{{1, "p", std::nullopt, std::nullopt}, {2, "q", std::nullopt, 3}}));
}

// Whole numbers of up to 15 digits are converted without the library parse: the same double to
// the bit, the sign of zero included.
TEST(OverlayScannedJson, ShortWholeNumbersReadAsTheLibraryReadsThem) {
    for (const std::string token : {"0", "-0", "7", "-7", "48000", "999999999999999", "-999999999999999",
                                    "9999999999999999", "-9007199254740993", "123456789012345678901", "1.5", "1e3"}) {
        double expected = 0.0;
        std::from_chars(token.data(), token.data() + token.size(), expected);
        const auto read = jsonscan::numberValue(token);
        ASSERT_TRUE(read) << token;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected)) << token;
    }
}

// The assembler reads "version" and judges every kind's text in full, so a malformed document of
// any kind is refused before it can advance the revision.
TEST(OverlayScannedJson, AssemblerJudgesEveryKindsTextInFull) {
    using Outcome = ExternalOverlaySceneAssembler::Outcome;
    const auto b64 = [](std::string_view s) {
        return base64Encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    const struct {
        std::string text;
        Outcome outcome;
    } cases[] = {
        {R"({"version":1,"scene":{"a":[1,{"b":null}]}})", Outcome::complete},
        {R"({"version":1,"scene":{"a":1,"a":2}})", Outcome::invalid},
        {R"({"version":1,"scene":"\ud800"})", Outcome::invalid},
        {R"({"version":1,"scene":1e400})", Outcome::invalid},
        {R"({"version":1,"scene":[1 2]})", Outcome::invalid},
        {R"({"version":1,"d":)" + nestedArrays(31) + "}", Outcome::complete},
        {R"({"version":1,"d":)" + nestedArrays(32) + "}", Outcome::invalid},
        {R"({"version":1,"scene":[1,2})", Outcome::invalid},
        {R"({"version":1,"scene":"open})", Outcome::invalid},
        {R"({"version":1,"version":1})", Outcome::invalid},
        {R"({"version":1 "scene":1})", Outcome::invalid},
        {R"({"version":1,"\u0076ersion":1})", Outcome::invalid},
        {R"({"version":1.0})", Outcome::invalid},
        {R"({"version":"1"})", Outcome::invalid},
        {R"({"scene":{"version":1}})", Outcome::invalid},
        {R"({"version":1} )", Outcome::invalid},
        {"{\"version\":1,\"x\":\"\xC3\"}", Outcome::invalid},
    };
    for (const auto& c : cases) {
        for (const char* tag : {"SCENE", "ARCHIVE"}) {
            ExternalOverlaySceneAssembler assembler(*chunkKind(tag));
            const auto result = assembler.accept(fixtures::chunkLine(tag, "3", "0", "1", b64(c.text)));
            EXPECT_EQ(result.outcome, c.outcome) << tag << " " << c.text;
            EXPECT_EQ(assembler.lastRevision(), c.outcome == Outcome::complete ? 3u : 0u) << tag << " " << c.text;
        }
    }
}

} // namespace
} // namespace kirvo::overlay
