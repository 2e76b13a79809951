/*
 * Tests the small readers and writers that the programme replies share. Request fields go through
 * readWith, which runs one reader on a one-member object and returns both its result and what it
 * left in the output. That makes the strict and lenient number readers comparable case by case,
 * failures included. The remaining tests cover decimal text output, the reading of a whole
 * snapshot key and the uniqueness of the status words.
 */
#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ProgrammeWords.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace kirvo {
namespace {

// Preset in the output before each read. No case has 777 as its input, so finding it afterwards
// means the reader wrote nothing.
constexpr std::uint64_t kUntouched = 777;

// Bad JSON in a table is recorded as a failure and replaced by a default value, so the remaining
// cases still run.
JsonValue parsed(std::string_view text) {
    auto value = JsonValue::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JsonValue();
}

struct ReaderCase {
    const char* json; // the field as the page sends it; "absent" for a missing field
    bool ok;
    std::uint64_t out;
};

std::pair<bool, std::uint64_t> readWith(bool (*reader)(const JsonValue&, std::uint64_t&) noexcept,
                                        const ReaderCase& c) {
    std::uint64_t out = kUntouched;
    // "absent" is compared as plain text before any parsing, and gives an object without the
    // member "f".
    const JsonValue request = std::string_view(c.json) == "absent"
                                  ? JsonValue(JsonValue::Object{})
                                  : JsonValue(JsonValue::Object{{"f", parsed(c.json)}});
    const bool ok = reader(requestField(request, "f"), out);
    return {ok, out};
}

TEST(ProgrammeWireFields, StrictDecimalReader) {
    // A failed strict read may still have written the digits it got through: "12abc" returns false
    // and leaves 12, "1.0" leaves 1. A leading zero, a sign or an overflow leaves the output
    // alone. Callers must therefore go by the returned bool and not by the value.
    const ReaderCase cases[] = {
        {R"("0")", true, 0},
        {R"("42")", true, 42},
        {R"("18446744073709551615")", true, std::numeric_limits<std::uint64_t>::max()},
        {R"("00")", false, kUntouched},
        {R"("01")", false, kUntouched},
        {R"("+1")", false, kUntouched},
        {R"("-1")", false, kUntouched},
        {R"(" 1")", false, kUntouched},
        {R"("1 ")", false, 1},
        {R"("1.0")", false, 1},
        {R"("1e3")", false, 1},
        {R"("0x1")", false, kUntouched},
        {R"("")", false, kUntouched},
        {R"("18446744073709551616")", false, kUntouched},
        {R"("100000000000000000000")", false, kUntouched},
        {R"("12abc")", false, 12},
        {R"("abc")", false, kUntouched},
        {"5", false, kUntouched},
        {"true", false, kUntouched},
        {"null", false, kUntouched},
        {"[\"1\"]", false, kUntouched},
        {"absent", false, kUntouched},
    };
    for (const auto& c : cases) {
        const auto [ok, out] = readWith(timelineDecimalField, c);
        EXPECT_EQ(ok, c.ok) << c.json;
        EXPECT_EQ(out, c.out) << c.json;
        // The two strict readers must agree on the leftover output too, not just on success.
        EXPECT_EQ(readWith(decimalStringField, c), std::make_pair(ok, out)) << c.json;
    }
}

TEST(ProgrammeWireFields, LenientUnsignedReader) {
    // Unlike the strict reader, this one takes JSON numbers, booleans and leading zeros ("0042"
    // reads as 42). Its refusals leave the output untouched, even for "42x", where the strict
    // reader leaves a part behind on such text.
    const ReaderCase cases[] = {
        {"42", true, 42},
        {R"("42")", true, 42},
        {R"("0042")", true, 42},
        {R"("0")", true, 0},
        {"true", true, 1},
        {"false", true, 0},
        {"18446744073709551615", true, std::numeric_limits<std::uint64_t>::max()},
        {R"("18446744073709551615")", true, std::numeric_limits<std::uint64_t>::max()},
        {R"("18446744073709551616")", false, kUntouched},
        {R"("-1")", false, kUntouched},
        {"-1", false, kUntouched},
        {R"("+1")", false, kUntouched},
        {R"("4.0")", false, kUntouched},
        {R"("42x")", false, kUntouched},
        {"4.5", false, kUntouched},
        {R"("")", false, kUntouched},
        {"null", false, kUntouched},
        {"absent", false, kUntouched},
    };
    for (const auto& c : cases) {
        const auto [ok, out] = readWith(unsignedField, c);
        EXPECT_EQ(ok, c.ok) << c.json;
        EXPECT_EQ(out, c.out) << c.json;
    }
}

TEST(ProgrammeWireFields, DecimalWriters) {
    EXPECT_EQ(programmeWireDecimal(0), "0");
    EXPECT_EQ(programmeWireDecimal(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(programmeWireInt64(-1), "-1");
    EXPECT_EQ(programmeWireInt64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    // The value is written as a JSON string, since a page that reads numbers as doubles would
    // round large 64-bit counts.
    EXPECT_EQ(decimal(12).toJson(), R"("12")");
    EXPECT_EQ(intervalVar({0, 10}).toJson(), R"(["0","10"])");
}

TEST(ProgrammeWireFields, KeyReaderStopsAtTheFirstBadFieldAndKeepsTheSourceId) {
    plugin::ProgrammeLiveSnapshotKey key;
    ASSERT_TRUE(
        timelineKeyFromRequest(parsed(R"({"sourceId":"src","archiveEpoch":"1","liveGeneration":"2","snapshotId":"3",)"
                                      R"("prefixRevision":"4","prefixSelectionRevision":"5"})"),
                               key));
    // The key's own order starts with the snapshot id, while the request names the source id
    // first. All six values differ, so a swapped pair would show.
    EXPECT_EQ(key, (plugin::ProgrammeLiveSnapshotKey{3, "src", 1, 2, 4, 5}));

    const plugin::ProgrammeLiveSnapshotKey before = key;
    // The bad field is liveGeneration. The source id is replaced all the same, by the number's
    // text "17", but the valid "9" read for archiveEpoch is not kept: the numbers stay as the
    // first request set them.
    EXPECT_FALSE(timelineKeyFromRequest(
        parsed(R"({"sourceId":17,"archiveEpoch":"9","liveGeneration":"x","snapshotId":"9"})"), key));
    EXPECT_EQ(key.sourceId, "17");
    EXPECT_EQ(key.archiveEpoch, before.archiveEpoch);
    EXPECT_EQ(key.snapshotId, before.snapshotId);

    // A missing source id clears the "17" left by the call before.
    EXPECT_FALSE(timelineKeyFromRequest(parsed("{}"), key));
    EXPECT_EQ(key.sourceId, "");
}

TEST(ProgrammeWireFields, StatusWordsAreDistinct) {
    // The set drops repeats, so two equal words would lower the size. The number has to follow
    // when a word is added to kAll.
    const std::set<std::string_view> words(std::begin(programme_status::kAll), std::end(programme_status::kAll));
    EXPECT_EQ(words.size(), 25u);
}

} // namespace
} // namespace kirvo
