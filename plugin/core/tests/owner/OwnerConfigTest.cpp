/*
 * Pins what ProgrammeOwner::make accepts, which refusal text it gives, and the byte figures behind
 * its payload budget. Each table case starts from validConfig, breaks or moves one thing and runs
 * make against a fresh MeterCore; the expected text shows which check answered. The byte constants
 * serve twice: the table sits one byte on either side of them, and the budget test recomputes them
 * from the capacity profiles. The last test covers makeClockProjection, which takes a saved clock
 * history only for a fresh core. No owner is started here, so none has to be stopped.
 */
#include "OwnerTestSupport.h"

#include "owner/ByteBudget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kirvo::owner {
namespace {

using testing::validConfig;

// One row of the make table. The change is applied to a fresh validConfig, so rows cannot
// influence each other.
struct MakeCase {
    const char* name;
    std::function<void(Config&)> change;
    const char* error;  // null: make succeeds
};

class OwnerMake : public ::testing::TestWithParam<MakeCase> {};

// When several settings are wrong, make reports one text, so the exact string also fixes the order
// of the checks. For example, cmdSlots = 0 together with an empty sourceId must answer "cmdSlots".
TEST_P(OwnerMake, AnswersWithTheFirstFailingCheck) {
    MeterCore core(testing::kRate, testing::kChannels);
    Config config = validConfig();
    GetParam().change(config);
    // The marker makes a refusal that writes no text visible: the comparison would then see
    // "untouched" instead of the expected message.
    std::string error = "untouched";
    auto owner = ProgrammeOwner::make(core, config, &error);
    if (GetParam().error == nullptr) {
        ASSERT_NE(owner, nullptr) << error;
        // A successful make only builds the owner; it stays in the created state until start is
        // called.
        EXPECT_EQ(owner->state(), kOwnerCreated);
    } else {
        EXPECT_EQ(owner, nullptr);
        EXPECT_EQ(error, GetParam().error);
    }
}

// Exact payload needs of the two profiles with default capacities, without and with the clock
// history. The clock part adds 33334776 bytes to Standard and 152566776 to Extended24h. A change
// in the size of a stored row moves these figures, and the table cases and OwnerBudget fail
// together.
constexpr std::uint64_t kStandardRingBytes = 8034304;
constexpr std::uint64_t kStandardWithClock = 41369080;
constexpr std::uint64_t kExtendedRingBytes = 196820992;
constexpr std::uint64_t kExtendedWithClock = 349387768;

// Zeroes all four capacities so that make fills them from the profile, leaving maxPayload as the
// only limit under test.
void profileDefaults(Config& c, std::uint32_t profile, std::uint64_t maxPayload, bool clock) {
    c.capacity = CapacityOptions{0, 0, 0, 0, maxPayload};
    c.profile = profile;
    c.clockHistory = clock;
}

// The budget rows come in pairs: one byte short is refused, the exact figure is accepted. The
// Extended24h minimum of 192 MiB is 201326592 bytes, above the 196820992 its rings need, so a
// budget one byte short of the rings already fails at the minimum and gives that text.
const MakeCase kMakeCases[] = {
    {"Valid", [](Config&) {}, nullptr},
    {"CmdSlotsZero", [](Config& c) { c.cmdSlots = 0; }, "cmdSlots"},
    {"CmdSlotsAbove", [](Config& c) { c.cmdSlots = 1025; }, "cmdSlots"},
    {"ResultSlotsZero", [](Config& c) { c.resultSlots = 0; }, "resultSlots"},
    {"DrainQuotaAbove", [](Config& c) { c.drainQuota = 65537; }, "drainQuota"},
    {"CmdQuotaZero", [](Config& c) { c.cmdQuota = 0; }, "cmdQuota"},
    {"WaitMsAbove", [](Config& c) { c.waitMs = 1001; }, "waitMs"},
    {"FlushDeadlineAbove", [](Config& c) { c.flushDeadlineMs = 60001; }, "flushDeadlineMs"},
    {"FlushDeadlineZero", [](Config& c) { c.flushDeadlineMs = 0; }, nullptr},
    {"SlotsCheckedBeforeEnvelope", [](Config& c) { c.cmdSlots = 0; c.envelope.sourceId.clear(); }, "cmdSlots"},
    {"StandardOneByteShort", [](Config& c) { profileDefaults(c, Config::Standard, kStandardRingBytes - 1, false); },
     "rings exceed maxPayloadBytes"},
    {"StandardExact", [](Config& c) { profileDefaults(c, Config::Standard, kStandardRingBytes, false); }, nullptr},
    {"StandardClockOneByteShort",
     [](Config& c) { profileDefaults(c, Config::Standard, kStandardWithClock - 1, true); },
     "Clock and programme history exceed maxPayloadBytes"},
    {"StandardClockExact", [](Config& c) { profileDefaults(c, Config::Standard, kStandardWithClock, true); }, nullptr},
    {"ClockUpdatedImpliesClockBudget",
     [](Config& c) {
         // The clock flag is off here and the budget is one byte short of rings plus clock. Only
         // the callback set next can bring in the clock budget and cause the refusal.
         profileDefaults(c, Config::Standard, kStandardWithClock - 1, false);
         c.clockUpdated = [](void*, const ClockHistory&) {};
     },
     "Clock and programme history exceed maxPayloadBytes"},
    {"ProfileTwoIsStandard", [](Config& c) { profileDefaults(c, 2, kStandardRingBytes, false); }, nullptr},
    {"Extended24hBelowMinimum",
     [](Config& c) { profileDefaults(c, Config::Extended24h, kExtended24hMinPayloadBytes - 1, false); },
     "Extended24h requires maxPayloadBytes >= 192 MiB"},
    {"Extended24hRingsOneByteShort",
     [](Config& c) { profileDefaults(c, Config::Extended24h, kExtendedRingBytes - 1, false); },
     "Extended24h requires maxPayloadBytes >= 192 MiB"},
    {"Extended24hClockOneByteShort",
     [](Config& c) { profileDefaults(c, Config::Extended24h, kExtendedWithClock - 1, true); },
     "Clock and programme history exceed maxPayloadBytes"},
    {"Extended24hExplicitCapacitiesStillNeedMinimum",
     [](Config& c) {
         // The capacities of validConfig stay as they are, so this shows that the minimum belongs
         // to the profile and not to the defaults it would fill in.
         c.profile = Config::Extended24h;
         c.capacity.maxPayloadBytes = kExtended24hMinPayloadBytes - 1;
     },
     "Extended24h requires maxPayloadBytes >= 192 MiB"},
    {"Extended24hExplicitCapacitiesAtMinimum",
     [](Config& c) {
         c.profile = Config::Extended24h;
         c.capacity.maxPayloadBytes = kExtended24hMinPayloadBytes;
     },
     nullptr},
    {"RingArithmeticOverflow", [](Config& c) { c.capacity.hops = std::uint64_t{1} << 62; },
     "ring byte arithmetic overflow"},
    {"RingsExceedBudget", [](Config& c) { c.capacity.maxPayloadBytes = 1000; }, "rings exceed maxPayloadBytes"},
    {"ClockWithoutHops",
     [](Config& c) {
         // The other capacities stay non-zero, so the profile does not fill in hops, and a clock
         // history with no hops must be refused.
         c.capacity.hops = 0;
         c.clockHistory = true;
     },
     "Clock history capacity"},
    {"ClockAboveDay",
     [](Config& c) {
         // The clock accepts no hop count this high, whatever the ring capacities are.
         c.capacity.hops = 864001;
         c.clockHistory = true;
     },
     "Clock history capacity"},
    {"SourceIdEmpty", [](Config& c) { c.envelope.sourceId.clear(); }, "envelope.sourceId empty"},
    {"GenerationZero", [](Config& c) { c.envelope.producerGeneration = 0; }, "envelope.producerGeneration must be > 0"},
    {"ChannelsDiffer",
     [](Config& c) {
         // The label added below keeps the label count equal to the three channels, so only the
         // disagreement with the core is left to fail.
         c.envelope.channels = 3;
         c.envelope.measurementLabels.push_back("C");
     },
     "envelope.channels != core.channels()"},
    {"SampleRateDiffers", [](Config& c) { c.envelope.sampleRate = 44100.0; },
     "envelope.sampleRate != core.sampleRate()"},
    {"SampleRateNaN", [](Config& c) { c.envelope.sampleRate = std::nan(""); },
     "envelope.sampleRate != core.sampleRate()"},
    {"LabelCount", [](Config& c) { c.envelope.measurementLabels.pop_back(); },
     "envelope.measurementLabels.size() != channels"},
    // Past the owner's own checks the ingester decides, with its own words.
    {"IngesterLabelDuplicate", [](Config& c) { c.envelope.measurementLabels = {"L", "L"}; }, "label duplicate"},
    {"OnlySomeCapacitiesGiven", [](Config& c) { c.capacity.mappings = 0; }, "capacity"},
};

// The case name becomes the test name, so it must be unique in the table and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Table, OwnerMake, ::testing::ValuesIn(kMakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Recomputes the four constants from the profiles, so the table's boundaries are tied to the real
// arithmetic, and then reads the same figures back from an owner.
TEST(OwnerBudget, ProfileFiguresAndDefaults) {
    CapacityOptions standard{0, 0, 0, 0, 0};
    applyCapacityProfile(standard, Config::Standard);
    CapacityOptions extended{0, 0, 0, 0, 0};
    applyCapacityProfile(extended, Config::Extended24h);
    // Both are output arguments; ring and clock are overwritten by the Extended24h calls further
    // down, so the Standard checks must come first.
    std::uint64_t ring = 0, clock = 0;
    ASSERT_TRUE(checkedRingBytes(standard, ring));
    ASSERT_TRUE(checkedClockBudgetBytes(standard.hops, clock));
    EXPECT_EQ(ring, kStandardRingBytes);
    EXPECT_EQ(ring + clock, kStandardWithClock);
    ASSERT_TRUE(checkedRingBytes(extended, ring));
    ASSERT_TRUE(checkedClockBudgetBytes(extended.hops, clock));
    EXPECT_EQ(ring, kExtendedRingBytes);
    EXPECT_EQ(ring + clock, kExtendedWithClock);

    // One non-zero capacity is enough to switch the defaults off for the rest. Such a half-filled
    // set then fails in make, as the OnlySomeCapacitiesGiven row shows.
    CapacityOptions partial{10, 0, 0, 0, 0};
    applyCapacityProfile(partial, Config::Extended24h);
    EXPECT_EQ(partial.mappings, 0u) << "nothing is defaulted once any capacity is given";
    // A hop count this large must be refused through the return value, not answered with a byte
    // count that wrapped round.
    EXPECT_FALSE(checkedClockBudgetBytes(std::numeric_limits<std::uint64_t>::max() / 100, clock));

    // A default configuration with a valid envelope: Standard capacities inside 512 MiB.
    MeterCore core(testing::kRate, testing::kChannels);
    Config config = validConfig();
    config.capacity = CapacityOptions{0, 0, 0, 0, kMaxPayloadBytes};
    auto owner = ProgrammeOwner::make(core, config);
    ASSERT_NE(owner, nullptr);
    // The owner's config holds the resolved capacities, not the zeros that were passed in.
    EXPECT_EQ(owner->config().capacity.hops, 36000u);
    EXPECT_EQ(owner->config().capacity.mappings, 8192u);
    EXPECT_EQ(owner->config().capacity.losses, 1024u);
    EXPECT_EQ(owner->config().capacity.boundaries, 1024u);
    EXPECT_EQ(owner->config().capacity.maxPayloadBytes, kMaxPayloadBytes);
    const MemoryEstimate m = owner->memory();
    EXPECT_EQ(m.ringBytes, kStandardRingBytes);
    // Three times the ring bytes plus a fixed part: 24102912 + 16518984 = 40621896 bytes.
    EXPECT_EQ(m.copyPeakBytes, 3 * kStandardRingBytes + 16518984);
    EXPECT_GT(m.queryPeakBytes, m.ringBytes + m.residentBytes);
}

// A core that has already processed audio cannot be continued from a saved clock, because the
// saved map would not cover what the core has measured since.
TEST(OwnerBudget, ClockProjectionWithSavedHistoryNeedsAFreshCore) {
    MeterCore core(testing::kRate, testing::kChannels);
    testing::Tone tone;
    core.process(tone.next(4800), 4800);
    ClockHistory saved(16, true);
    std::string error;
    auto owner = ProgrammeOwner::makeClockProjection(core, validConfig(), &error, &saved);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(error, "saved Clock is not a complete map for a fresh Core");

    // The same used core is accepted once no saved history is given, so the refusal above comes
    // from the saved clock and not from the core alone.
    auto plain = ProgrammeOwner::makeClockProjection(core, validConfig(), &error);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain->clockHistory(), nullptr);
}

} // namespace
} // namespace kirvo::owner
