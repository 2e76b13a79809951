// The master programme's decoders (summary, hop page, distribution), the radar projection with
// golden numbers, and the queries' commands against a scripted authority.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "room/RoomClient.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
using Fields = std::vector<std::pair<std::string, std::string>>;

/// An object of the members in order; `edits` replace a member's value, or remove it when empty.
std::string object(Fields fields, const std::map<std::string, std::string>& edits = {}) {
    // Only keys present in `fields` are looked up, so an edit with an unknown key has no effect.
    std::string text = "{";
    for (auto& [key, value] : fields) {
        if (const auto e = edits.find(key); e != edits.end()) {
            // Skipping before any text is written means that a removed member leaves no stray
            // comma, even when it is the first one.
            if (e->second.empty()) continue;
            value = e->second;
        }
        text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
    }
    return text + "}";
}

// A full valid summary. It mixes a null reading, a nested object, an array and a null raw value,
// so that one decode covers both the parsed readings and the members kept as text.
Fields programmeFields() {
    return {{"sourceId", "\"main\""},
            {"sessionSerial", "9"},
            {"generation", "2"},
            {"seconds", "12.5"},
            {"m", "-23.5"},
            {"s", "null"},
            {"i", "-23"},
            {"lra", "4.5"},
            {"truePeakDb", "-1.25"},
            {"mMax", "-20"},
            {"sMax", "-21"},
            {"currentShort", "{\"a\":1.50}"},
            {"clockStatistics", "null"},
            {"plainRms", "[1,2]"},
            {"incomplete", "false"},
            {"measured", "true"},
            {"paused", "true"},
            {"historyAvailable", "true"},
            {"historyIncomplete", "false"},
            {"historyRevision", "4"},
            {"retainedHops", "125"},
            {"evictedHops", "0"}};
}

TEST(RoomClientProgramme, TheSummaryKeepsReadingsAndRawValuesAsSent) {
    // The newline after the object is part of the accepted input; the query test below scripts its
    // summary reply with the same ending.
    const auto p = Client::decodeProgramme(object(programmeFields()) + "\n", "main", 9);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->generation, 2);
    EXPECT_EQ(p->sessionSerial, 9u);
    EXPECT_EQ(p->momentary, -23.5);
    // The reading was sent as null, which becomes an empty optional and not a zero.
    EXPECT_FALSE(p->shortTerm);
    EXPECT_EQ(p->retainedHops, 125u);
    // The text is compared character by character. The trailing zero in 1.50 would be lost if the
    // value were parsed and written out again.
    EXPECT_EQ(p->currentShort, "{\"a\":1.50}");
    EXPECT_EQ(p->clockStatistics, "null"); // a present null stays a null value
    EXPECT_EQ(p->plainRms, "[1,2]");
    EXPECT_TRUE(p->paused);

    // `name` is more than a label: two names are compared in the loop below, so renaming those
    // cases would silently skip their extra checks.
    struct Case {
        std::string name;
        std::map<std::string, std::string> edits;
        bool decoded;
    };
    // The table separates null from missing. "m" may be null but must be present, while mMax may
    // be absent, yet is refused when it has the wrong type. A seconds value of 0 is the lowest
    // accepted here.
    const Case cases[] = {
        {"seconds 0", {{"seconds", "0"}}, true},
        {"seconds -0.5", {{"seconds", "-0.5"}}, false},
        {"mMax missing", {{"mMax", ""}}, true},
        {"mMax a string", {{"mMax", "\"-20\""}}, false},
        {"m null", {{"m", "null"}}, true},
        {"m missing", {{"m", ""}}, false},
        {"paused missing", {{"paused", ""}}, true},
        {"retainedHops -1", {{"retainedHops", "-1"}}, false},
        {"another source", {{"sourceId", "\"other\""}}, false},
        {"generation 0", {{"generation", "0"}}, false},
        {"historyRevision negative", {{"historyRevision", "-4"}}, false},
        {"currentShort missing", {{"currentShort", ""}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Client::decodeProgramme(object(programmeFields(), c.edits), "main", 9);
        // ASSERT leaves the test on a mismatch, so the dereferences below are reached only when
        // decoding went as the table says.
        ASSERT_EQ(decoded.has_value(), c.decoded);
        if (c.name == "paused missing") {
            EXPECT_FALSE(decoded->paused);
        }
        if (c.name == "currentShort missing") {
            EXPECT_TRUE(decoded->currentShort.empty());
        }
    }
    EXPECT_FALSE(Client::decodeProgramme(object(programmeFields()), "main", 0));
}

/// One hop row; `sequence` and positions chosen so that consecutive calls continue each other.
std::string hop(std::uint64_t ordinal, std::uint64_t sequence, const std::map<std::string, std::string>& edits = {}) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    // Each hop covers 4,800 samples. Sequence 1 runs from 4,800 to 9,600 and sequence 2 from 9,600
    // to 14,400, so the end of one is the begin of the next.
    const std::int64_t begin = static_cast<std::int64_t>(sequence) * 4800;
    return object({{"ordinal", n(ordinal)},
                   {"sourceOrdinal", n(ordinal)},
                   {"producerGeneration", "1"},
                   {"sampleRate", "48000"},
                   {"epoch", "1"},
                   {"sequence", n(sequence)},
                   {"captureBegin", n(begin)},
                   {"captureEnd", n(begin + 4800)},
                   {"programmeBegin", n(begin)},
                   {"programmeEnd", n(begin + 4800)},
                   {"activeSamples", "4800"},
                   {"heldSamples", "0"},
                   {"kEnergySum", "1.5"},
                   {"rawPowerSum", "2.5"},
                   {"rawPowerDenominator", "4800"},
                   {"tpMax", "0.5"},
                   {"overCount", "0"},
                   {"mEnergyEnd", "19200"},
                   {"sEnergyEnd", "144000"},
                   {"maxMEnergy", "19200"},
                   {"maxSEnergy", "144000"},
                   {"availability", "3"},
                   {"mFullSupport", "true"},
                   {"sFullSupport", "true"}},
                  edits);
}

// The header is the same whatever rows are given: retainedHops stays 3 even for an empty list.
// Session 9 and generation 2 match programmeAt(), which the radar tests rely on.
std::string page(const std::vector<std::string>& rows, const std::map<std::string, std::string>& edits = {}) {
    std::string list = "[";
    for (const auto& row : rows) list += (list.size() > 1 ? "," : "") + row;
    return object({{"sourceId", "\"main\""},
                   {"sessionSerial", "9"},
                   {"generation", "2"},
                   {"revision", "1"},
                   {"retainedHops", "3"},
                   {"evictedHops", "0"},
                   {"incomplete", "false"},
                   {"cursorEvicted", "false"},
                   {"rows", list + "]"}},
                  edits);
}

// A page is taken whole or refused: three rows against limit 2 are not cut down to two. Ordinals
// must rise strictly and start after the cursor, so with first ordinal 7 a cursor of 6 passes and
// 7 fails.
TEST(RoomClientProgramme, HopPagesAreWholeOrderedAndAfterTheCursor) {
    struct Case {
        std::string name;
        std::string json;
        std::optional<std::uint64_t> cursor;
        std::int64_t limit;
        bool decoded;
    };
    // In the captureEnd case the hop has sequence 1 and so begins at 4,800; an end of 4,800 makes
    // the span empty.
    const Case cases[] = {
        {"three rows", page({hop(5, 1), hop(6, 2), hop(7, 3)}), std::nullopt, 3, true},
        {"three rows over limit 2", page({hop(5, 1), hop(6, 2), hop(7, 3)}), std::nullopt, 2, false},
        {"ordinals 5, 5", page({hop(5, 1), hop(5, 2)}), std::nullopt, 10, false},
        {"cursor 7, first ordinal 7", page({hop(7, 1)}), 7, 10, false},
        {"cursor 6, first ordinal 7", page({hop(7, 1)}), 6, 10, true},
        {"captureEnd equal to captureBegin", page({hop(5, 1, {{"captureEnd", "4800"}})}), std::nullopt, 10, false},
        {"sampleRate 7,999", page({hop(5, 1, {{"sampleRate", "7999"}})}), std::nullopt, 10, false},
        {"a row missing a key", page({hop(5, 1, {{"tpMax", ""}})}), std::nullopt, 10, false},
        {"revision 0", page({}, {{"revision", "0"}}), std::nullopt, 10, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Client::decodeProgrammeHops(c.json, "main", 9, c.cursor, c.limit).has_value(), c.decoded) << c.name;
    }
}

// Session and generation are those of page(), so a projection refused in these tests is refused
// for another reason. Only the elapsed time varies.
Client::Programme programmeAt(double seconds) {
    Client::Programme p;
    p.sessionSerial = 9;
    p.generation = 2;
    p.seconds = seconds;
    return p;
}

// A slot is one hop or one missing hop. Sequences 10 and 12 give 3 slots, the middle one standing
// for 11. A new epoch or a repeated sequence also costs one gap slot, though no sequence number is
// missing.
TEST(RoomClientProgramme, TheRadarCountsGapsAndProjectsLoudness) {
    struct Case {
        std::string name;
        std::vector<std::string> rows;
        std::size_t slots;
    };
    // Between 10 and 2,000 there are 1,989 missing hops, but the gap is held to 600 slots, so a
    // huge jump cannot grow the result without bound.
    const Case cases[] = {
        {"sequences 10, 11 contiguous", {hop(1, 10), hop(2, 11)}, 2},
        {"sequences 10, 12", {hop(1, 10), hop(2, 12)}, 3},
        {"sequences 10, 2,000", {hop(1, 10), hop(2, 2000)}, 600}, // 1 + 600 + 1, the newest 600 kept
        {"an epoch change", {hop(1, 10), hop(2, 11, {{"epoch", "2"}})}, 3},
        {"a repeated sequence", {hop(1, 10), hop(2, 10)}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Client::decodeProgrammeHops(page(c.rows), "main", 9, std::nullopt, 600);
        ASSERT_TRUE(decoded);
        // With 0 seconds elapsed, the total is simply the number of slots, which the check below
        // expects.
        const auto radar = Client::projectProgrammeRadar(*decoded, programmeAt(0));
        ASSERT_TRUE(radar);
        EXPECT_EQ(radar->momentary.size(), c.slots);
        EXPECT_EQ(radar->total, c.slots);
        // The dereferences below need the newest slot to hold a value. The last row is a real hop,
        // so a gap can only lie before it.
        ASSERT_TRUE(radar->momentary.back());
        // A mean energy of 1 has a logarithm of 0, so just the constant offset of -0.691 remains.
        EXPECT_NEAR(*radar->momentary.back(), -0.691, 1e-12); // 19,200 / (4 × 4,800) = 1
        EXPECT_NEAR(*radar->shortTerm.back(), -0.691, 1e-12); // 144,000 / (30 × 4,800) = 1
    }

    // One hop tests two separate reasons for an empty reading: a momentary energy of 0, which has
    // no finite logarithm, and a short-term window without full support, even though its energy is
    // 144,000.
    const auto silent = Client::decodeProgrammeHops(page({hop(1, 1, {{"mEnergyEnd", "0"}, {"sFullSupport", "false"}})}),
                                                    "main", 9, std::nullopt, 600);
    ASSERT_TRUE(silent);
    const auto radar = Client::projectProgrammeRadar(*silent, programmeAt(100.05));
    ASSERT_TRUE(radar);
    // The slot itself stays, with no value in it, so positions on the time axis are kept.
    EXPECT_EQ(radar->momentary, (std::vector<std::optional<double>>{std::nullopt}));
    EXPECT_EQ(radar->shortTerm, (std::vector<std::optional<double>>{std::nullopt}));
    EXPECT_EQ(radar->total, 1000u); // trunc(100.05 × 10)

    // Each copy differs from the accepted page in one field, so the refusal can be put down to
    // that field: first a generation other than the programme's 2, then an evicted cursor.
    auto otherGeneration = *silent;
    otherGeneration.generation = 3;
    EXPECT_FALSE(Client::projectProgrammeRadar(otherGeneration, programmeAt(1)));
    auto evicted = *silent;
    evicted.cursorEvicted = true;
    EXPECT_FALSE(Client::projectProgrammeRadar(evicted, programmeAt(1)));
}

// The page is filled directly instead of decoded from JSON, because the projection must also cope
// with more rows than one request in these tests asks for.
TEST(RoomClientProgramme, TheRadarTrimsLongPagesToTheNewest600) {
    Client::ProgrammePage longPage;
    longPage.sessionSerial = 9;
    longPage.generation = 2;
    const auto one = Client::decodeProgrammeHops(page({hop(1, 0)}), "main", 9, std::nullopt, 600);
    ASSERT_TRUE(one);
    for (std::uint64_t k = 0; k < 1500; ++k) {
        // Copying a decoded hop keeps the sample rate, epoch and support flags valid; only the
        // members that must differ are set below.
        auto h = one->rows[0];
        h.ordinal = k + 1;
        // Sequences run without a break and the epoch stays the same, so no gap slots are added
        // and 1,500 rows mean 1,500 slots before trimming.
        h.sequence = k;
        h.captureBegin = h.programmeBegin = static_cast<std::int64_t>(k) * 4800;
        h.captureEnd = h.programmeEnd = h.captureBegin + 4800;
        // Divided by 4 × 4,800, this gives a mean energy of k + 1, so each reading identifies its
        // hop.
        h.mEnergyEnd = 19200.0 * static_cast<double>(k + 1); // tells the hops apart
        longPage.rows.push_back(h);
    }
    const auto radar = Client::projectProgrammeRadar(longPage, programmeAt(0));
    ASSERT_TRUE(radar);
    ASSERT_EQ(radar->momentary.size(), 600u);
    // The newest 600 of 1,500 hops are k = 900 to 1,499, whose mean energies are 901 to 1,500.
    // Keeping the oldest 600 would give 1 at the front instead.
    EXPECT_NEAR(*radar->momentary.front(), -0.691 + 10 * std::log10(901.0), 1e-9);
    EXPECT_NEAR(*radar->momentary.back(), -0.691 + 10 * std::log10(1500.0), 1e-9);
    // The total is counted after the trim, since 0 elapsed seconds add nothing to it.
    EXPECT_EQ(radar->total, 600u);
}

std::string distribution(const std::map<std::string, std::string>& edits = {}) {
    std::string counts = "[";
    // The first bin gets 7 without a comma and the other 159 get 0. The single non-zero bin shows
    // that the counts are read in order.
    for (int i = 0; i < 160; ++i) counts += (i ? ",0" : "7");
    counts += "]";
    return object({{"sourceId", "\"main\""},
                   {"sessionSerial", "9"},
                   {"generation", "2"},
                   {"lo", "-70"},
                   {"step", "0.5"},
                   {"m", counts},
                   {"s", counts},
                   {"i", "-23"},
                   {"lraLow", "null"},
                   {"lraHigh", "-20"}},
                  edits);
}

TEST(RoomClientProgramme, DistributionsHoldTwice160CountsOnTheFixedBins) {
    const auto d = Client::decodeProgrammeDistribution(distribution(), "main", 9);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->momentary.size(), 160u);
    EXPECT_EQ(d->momentary[0], 7u);
    // lraLow was sent as null and the distribution still decoded, so an absent reading is allowed
    // there as long as its key is present.
    EXPECT_FALSE(d->lraLow);
    // The lower bound is compared as a number, not as text: -70.0 equals -70 and passes, while
    // -69.5 below is refused.
    EXPECT_TRUE(Client::decodeProgrammeDistribution(distribution({{"lo", "-70.0"}}), "main", 9));
    // The string starts with one count and the loop adds 158 more, which is one short of the
    // required 160.
    std::string counts159 = "[0";
    for (int i = 1; i < 159; ++i) counts159 += ",0";
    counts159 += "]";
    EXPECT_FALSE(Client::decodeProgrammeDistribution(distribution({{"m", counts159}}), "main", 9));
    EXPECT_FALSE(Client::decodeProgrammeDistribution(distribution({{"lo", "-69.5"}}), "main", 9));
    EXPECT_FALSE(Client::decodeProgrammeDistribution(distribution({{"i", ""}}), "main", 9));
}

TEST(RoomClientProgramme, QueriesSendTheirLinesAndCheckTheSessionEcho) {
    TempDirectory dir;
    FakeAuthority authority(dir.path());
    RoomClient client(dir.path());
    const std::string uid = "kirvo:connect:shared|m|main";

    // The summary is scripted as a bare line ending in a newline, without the DATA header and
    // length that the page replies below carry.
    authority.setReply(object(programmeFields()) + "\n");
    // `p` is kept for the radar query further down, which needs a summary whose session and
    // generation match the scripted hop page.
    const auto p = client.programme(uid);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sessionSerial, 9u);
    EXPECT_EQ(authority.lines().back(), "M");
    EXPECT_FALSE(client.programme("kirvo:connect:shared|s|main"));

    const std::string hops = page({hop(1, 1)});
    authority.setReply("DATA\t" + std::to_string(hops.size()) + "\n" + hops);
    // The last argument picks the command: true sends V with a limit and no cursor, false sends J,
    // which carries the cursor before the limit.
    EXPECT_TRUE(Client::programmeHops(dir.path(), uid, 9, std::nullopt, 600, true));
    EXPECT_EQ(authority.lines().back(), "V\tmain\t9\t600");
    // Cursor 0 is sent as a value of its own, and the scripted row with ordinal 1 lies after it.
    EXPECT_TRUE(Client::programmeHops(dir.path(), uid, 9, 0, 256, false));
    EXPECT_EQ(authority.lines().back(), "J\tmain\t9\t0\t256");
    // This request does go out. It fails on the reply, which names session 9 instead of 8, so the
    // count of sent lines must be taken after it.
    EXPECT_FALSE(Client::programmeHops(dir.path(), uid, 8, std::nullopt, 600, true)); // another session echoed
    const auto sent = authority.lines().size();
    // A cursor cannot go with V, J takes at most 256 rows although V accepts 600, and session 0 is
    // invalid. None of the three adds a line.
    EXPECT_FALSE(Client::programmeHops(dir.path(), uid, 9, 3, 600, true));
    EXPECT_FALSE(Client::programmeHops(dir.path(), uid, 9, std::nullopt, 257, false));
    EXPECT_FALSE(Client::programmeHops(dir.path(), uid, 0, std::nullopt, 10, false));
    EXPECT_EQ(authority.lines().size(), sent);

    // This must run before the next setReply, because it needs the hop page that is still
    // scripted.
    EXPECT_TRUE(client.programmeRadar(uid, *p));

    const std::string d = distribution();
    // The length is that of the distribution text, so the reply has to be built again whenever the
    // body changes.
    authority.setReply("DATA\t" + std::to_string(d.size()) + "\n" + d);
    EXPECT_TRUE(client.programmeDistribution(uid, 9));
    EXPECT_EQ(authority.lines().back(), "D\tmain\t9");
}

} // namespace
} // namespace kirvo::test
