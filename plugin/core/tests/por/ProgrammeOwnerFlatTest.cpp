/*
 * Checks the flat C interface of the programme owner from outside, with status codes, record sizes
 * and byte offsets written as plain numbers so that a change in them shows. A handle is made for a
 * core, started once, fed by metering audio into that core, asked through submit and read through
 * poll; a running one has to be stopped before destroy accepts it. Poll can be used in two steps,
 * sizes first and buffers second, and an answer stays queued until a call fits it. The core has to
 * outlive its handle.
 */
#include "PorFixture.h"

#include "por/PorRecords.h"

#include <array>
#include <functional>
#include <string>

extern "C" int por_c_call_sequence(void);

namespace kirvo::por::testing {
namespace {

// Copies the value out with memcpy, so the offset needs no alignment for T and the raw buffer is
// never read through a T pointer. The caller has to keep offset plus sizeof(T) inside the record.
template <typename T>
T at(const unsigned char* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

TEST(ProgrammeOwnerFlat, CallSequenceFromC) {
    EXPECT_EQ(por_c_call_sequence(), 0);
}

TEST(ProgrammeOwnerFlat, TextsAndSizes) {
    // Pairs each code with its exact text. The codes -12, -14, -15 and 2 share the text for an
    // unknown code, as does -20 past the end of the list.
    const std::array<std::pair<std::int32_t, const char*>, 22> texts{{
        {1, "empty"},          {0, "ok"},           {-1, "bad-abi"},       {-2, "range"},
        {-3, "null"},          {-4, "oom"},         {-5, "thread"},        {-6, "already-attempted"},
        {-7, "attach-failed"}, {-8, "not-running"}, {-9, "closed"},        {-10, "buffer-too-small"},
        {-11, "ring-full"},    {-12, "unknown"},    {-13, "bad-argument"}, {-14, "unknown"},
        {-15, "unknown"},      {-16, "busy"},       {-17, "owner-active"}, {-18, "unsupported"},
        {-19, "faulted"},      {2, "unknown"},
    }};
    for (const auto& [code, text] : texts) EXPECT_STREQ(kirvo_por_status_text(code), text) << code;
    EXPECT_STREQ(kirvo_por_status_text(-20), "unknown");
    EXPECT_EQ(kirvo_por_result_header_size(), 112u);
    // Indexed by result kind; 0 stands for a kind without rows. Kind 2 is the hop row, whose 192
    // bytes the golden test below accounts for one by one.
    const std::array<std::uint32_t, 10> strides{0, 0, 192, 104, 216, 96, 64, 0, 0, 0};
    for (std::uint32_t kind = 0; kind < strides.size(); ++kind) EXPECT_EQ(kirvo_por_row_stride(kind), strides[kind]);
}

// ---- Configuration ------------------------------------------------------------------------------

struct ConfigCase {
    const char* name;
    // Edits a valid record in place and may also change the version argument, which is passed
    // apart from the record's own version field.
    std::function<void(kirvo_por_config_v1&, std::uint32_t& version)> change;
    std::int32_t expected;
};

TEST(ProgrammeOwnerFlatConfig, MakeAnswersPerField) {
    // Rows that break two things pin the order of the checks. Size comes before fields: structSize
    // 80 with reserved0 set gives -1, not -13. Fields and the match with the core come before
    // ranges: profile 2 with maxHops 0 gives -13, not -2. Out-of-range numbers give -2, while a
    // payload budget too small for the rings gives -13. Labels beyond the stated channel count are
    // not looked at, so a label length of 999 in slot 5 passes.
    const std::vector<ConfigCase> cases{
        {"valid", [](auto&, auto&) {}, 0},
        {"version argument", [](auto&, auto& v) { v = 2; }, -1},
        {"record version", [](auto& c, auto&) { c.version = 2; }, -1},
        {"record size", [](auto& c, auto&) { c.structSize = 1383; }, -1},
        {"size before fields", [](auto& c, auto&) { c.structSize = 80, c.reserved0 = 1; }, -1},
        {"reserved 0", [](auto& c, auto&) { c.reserved0 = 1; }, -13},
        {"reserved 2", [](auto& c, auto&) { c.reserved2 = 1; }, -13},
        {"padding not read", [](auto& c, auto&) { c.padding = 0xFFFFFFFF; }, 0},
        {"source id empty", [](auto& c, auto&) { c.sourceIdLength = 0; }, -13},
        {"source id 129", [](auto& c, auto&) { c.sourceIdLength = 129; }, -13},
        {"source id 128", [](auto& c, auto&) { c.sourceIdLength = 128, std::memset(c.sourceId, 'a', 128); }, 0},
        {"source id overlong", [](auto& c, auto&) { c.sourceId[0] = 0xC0, c.sourceId[1] = 0x80; }, -13},
        {"source id surrogate",
         [](auto& c, auto&) { c.sourceIdLength = 3, c.sourceId[0] = 0xED, c.sourceId[1] = 0xA0, c.sourceId[2] = 0x80; },
         -13},
        {"source id cut", [](auto& c, auto&) { c.sourceIdLength = 2, c.sourceId[0] = 'a', c.sourceId[1] = 0xE2; }, -13},
        {"source id two-byte", [](auto& c, auto&) { c.sourceIdLength = 2, c.sourceId[0] = 0xC3, c.sourceId[1] = 0xA9; },
         0},
        {"generation 0", [](auto& c, auto&) { c.producerGeneration = 0; }, -13},
        {"rate NaN", [](auto& c, auto&) { c.sampleRate = std::nan(""); }, -13},
        {"rate below range", [](auto& c, auto&) { c.sampleRate = 7999.0; }, -13},
        {"rate not the core's", [](auto& c, auto&) { c.sampleRate = 44100.0; }, -13},
        {"channels 0", [](auto& c, auto&) { c.channels = 0; }, -13},
        {"channels 33", [](auto& c, auto&) { c.channels = 33; }, -13},
        {"channels not the core's", [](auto& c, auto&) { c.channels = 1; }, -13},
        {"label empty", [](auto& c, auto&) { c.labelLengths[1] = 0; }, -13},
        {"label 33 bytes", [](auto& c, auto&) { c.labelLengths[0] = 33; }, -13},
        {"label bad UTF-8", [](auto& c, auto&) { c.labels[1][0] = 0xFF; }, -13},
        {"labels L and L", [](auto& c, auto&) { setLabel(c, 1, "L"); }, -13},
        {"duplicates beyond channels", [](auto& c, auto&) { setLabel(c, 2, "X"), setLabel(c, 3, "X"); }, 0},
        {"garbage beyond channels", [](auto& c, auto&) { c.labelLengths[5] = 999; }, 0},
        {"profile 2", [](auto& c, auto&) { c.profile = 2; }, -13},
        {"apply defaults 2", [](auto& c, auto&) { c.applyDefaults = 2; }, -13},
        {"fields before ranges", [](auto& c, auto&) { c.profile = 2, c.maxHops = 0; }, -13},
        {"core before ranges", [](auto& c, auto&) { c.channels = 1, c.maxHops = 0; }, -13},
        {"max hops 0", [](auto& c, auto&) { c.maxHops = 0; }, -2},
        {"max hops 0 with defaults", [](auto& c, auto&) { c.maxHops = 0, c.applyDefaults = 1; }, 0},
        {"max hops 864,001", [](auto& c, auto&) { c.maxHops = 864001, c.maxPayloadBytes = 536870912; }, -2},
        {"payload above range", [](auto& c, auto&) { c.maxPayloadBytes = 536870913; }, -2},
        {"cmd slots 1,025", [](auto& c, auto&) { c.cmdSlots = 1025; }, -2},
        {"result slots 0", [](auto& c, auto&) { c.resultSlots = 0; }, -2},
        {"drain quota 65,537", [](auto& c, auto&) { c.drainQuota = 65537; }, -2},
        {"cmd quota 1,025", [](auto& c, auto&) { c.cmdQuota = 1025; }, -2},
        {"wait 1,001 ms", [](auto& c, auto&) { c.waitMs = 1001; }, -2},
        {"flush deadline 0", [](auto& c, auto&) { c.flushDeadlineMs = 0; }, -2},
        {"flush deadline 60,001", [](auto& c, auto&) { c.flushDeadlineMs = 60001; }, -2},
        {"rings beyond the budget", [](auto& c, auto&) { c.maxPayloadBytes = 1000; }, -13},
        {"Extended24h with 100,000,000 bytes", [](auto& c, auto&) { c.profile = 1, c.maxPayloadBytes = 100000000; },
         -13},
    };
    KmcPtr core = makeKmc();
    for (const ConfigCase& k : cases) {
        kirvo_por_config_v1 config = validConfig();
        std::uint32_t version = 1;
        k.change(config, version);
        // Starts as a non-null address that is no handle, so that a refusal which leaves out alone
        // is told apart from one that clears it.
        kirvo_por_owner* out = reinterpret_cast<kirvo_por_owner*>(&config); // must be overwritten
        const std::int32_t status = kirvo_por_owner_make(core.get(), version, &config, &out);
        EXPECT_EQ(status, k.expected) << k.name;
        if (status == 0) {
            EXPECT_NE(out, nullptr) << k.name;
            EXPECT_EQ(kirvo_por_owner_destroy(out), 0) << k.name;
        } else if (version == 1 && config.structSize == 1384 && config.version == 1) {
            // Checked only when both versions and the size are right: for the -1 answers the test
            // makes no statement about out.
            EXPECT_EQ(out, nullptr) << k.name;
        }
    }
}

TEST(ProgrammeOwnerFlatConfig, NullArgumentsAndUnalignedRecord) {
    KmcPtr core = makeKmc();
    kirvo_por_config_v1 config = validConfig();
    kirvo_por_owner* out = nullptr;
    EXPECT_EQ(kirvo_por_owner_make(nullptr, 1, &config, &out), -3);
    EXPECT_EQ(kirvo_por_owner_make(core.get(), 1, nullptr, &out), -3);
    EXPECT_EQ(kirvo_por_owner_make(core.get(), 1, &config, nullptr), -3);
    // Records are read byte-wise: a record one byte off its alignment is as good as any.
    std::vector<unsigned char> bytes(sizeof config + 1);
    std::memcpy(bytes.data() + 1, &config, sizeof config);
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, reinterpret_cast<kirvo_por_config_v1*>(bytes.data() + 1), &out), 0);
    EXPECT_EQ(kirvo_por_owner_destroy(out), 0);
}

TEST(ProgrammeOwnerFlatConfig, DefaultsGiveStandardCapacities) {
    KmcPtr core = makeKmc();
    kirvo_por_config_v1 config = validConfig();
    // Zero means unset here, and only applyDefaults turns it into a standard value: without it a
    // maxHops of 0 is refused with -2.
    config.maxPayloadBytes = config.maxHops = config.maxMappings = config.maxLosses = config.maxBoundaries = 0;
    config.cmdSlots = config.resultSlots = config.drainQuota = config.cmdQuota = config.waitMs = 0;
    config.flushDeadlineMs = 0;
    config.applyDefaults = 1;
    HandlePtr h;
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, &config, &h.h), 0);
    ASSERT_EQ(kirvo_por_owner_start(h.h, nullptr), 0);
    const kirvo_por_state_v1 state = readState(h.h);
    // readState returns structSize 0 when no answer came, so this also keeps the checks below from
    // running on an empty record.
    ASSERT_EQ(state.structSize, 344u);
    // At 4800 frames per hop and 48 kHz a hop lasts 0.1 s, so 36000 hops cover one hour.
    EXPECT_EQ(state.hops.capacity, 36000u);
    EXPECT_EQ(state.mappings.capacity, 8192u);
    EXPECT_EQ(state.losses.capacity, 1024u);
    EXPECT_EQ(state.boundaries.capacity, 1024u);
    EXPECT_EQ(state.maxPayloadBytes, 536870912u);
}

// ---- Records ------------------------------------------------------------------------------------

TEST(ProgrammeOwnerFlatRecords, GoldenHopRow) {
    // The numeric fields get rising, distinct values, so that two swapped fields show up as wrong
    // values at their offsets. The negative captureBegin shows that a sign survives the writing.
    HopRow row;
    row.ordinal = 101;
    ProgrammeHopEvent& e = row.event;
    e.epoch = 2, e.sequence = 3, e.captureBegin = -4, e.captureEnd = 5, e.programmeBegin = 6, e.programmeEnd = 7;
    e.heldSamples = 8, e.mSupportBegin = 9, e.mSupportEnd = 10, e.sSupportBegin = 11, e.sSupportEnd = 12;
    e.rawPowerDenominator = 13, e.overCount = 14, e.kEnergySum = 15.5, e.rawPowerSum = 16.5, e.tpMax = 17.5;
    e.mEnergyEnd = 18.5, e.sEnergyEnd = 19.5, e.maxMEnergy = 20.5, e.maxSEnergy = 21.5, e.channels = 22;
    e.activeSamples = 23, e.mFullSupport = true, e.sFullSupport = false, e.availability = 0x3;
    std::array<unsigned char, 192> b;
    // The fill makes a byte the writer skipped stand out: a reserved word left alone would read
    // 0xABABABAB instead of 0.
    b.fill(0xAB);
    writeHopRow(b.data(), row);
    // Fourteen 8-byte words fill offsets 0 to 111, seven doubles follow up to 167 and six 4-byte
    // words up to 191, which accounts for the whole 192-byte row. The -4 is compared as its
    // unsigned two's complement pattern.
    const std::array<std::pair<std::size_t, std::uint64_t>, 14> words{{{0, 101},
                                                                       {8, 2},
                                                                       {16, 3},
                                                                       {24, static_cast<std::uint64_t>(-4)},
                                                                       {32, 5},
                                                                       {40, 6},
                                                                       {48, 7},
                                                                       {56, 8},
                                                                       {64, 9},
                                                                       {72, 10},
                                                                       {80, 11},
                                                                       {88, 12},
                                                                       {96, 13},
                                                                       {104, 14}}};
    for (const auto& [offset, value] : words) EXPECT_EQ(at<std::uint64_t>(b.data(), offset), value) << offset;
    // The doubles were set to 15.5 up to 21.5 in the order they are stored, so the one at 112 + 8
    // * 3 = 136 must read 18.5.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(at<double>(b.data(), 112 + 8 * i), 15.5 + i) << i;
    const std::array<std::pair<std::size_t, std::uint32_t>, 6> small{
        {{168, 22}, {172, 23}, {176, 1}, {180, 0}, {184, 3}, {188, 0}}};
    for (const auto& [offset, value] : small) EXPECT_EQ(at<std::uint32_t>(b.data(), offset), value) << offset;
}

TEST(ProgrammeOwnerFlatRecords, GoldenLossRowLeavesPaddingAlone) {
    LossSlot row;
    row.ordinal = 40;
    LossDescriptor& d = row.descriptor;
    d.firstDroppedOrdinal = 31, d.lastDroppedOrdinal = 40, d.hopDropped = 4, d.mappingDropped = 6;
    // The second endpoint has its six counters raised by 10 and its three flags inverted against
    // the first, so that the two blocks cannot be mistaken for each other.
    d.firstEndpoint = LossEndpoint{1, 5, 6, 7, 8, 9, 10, 2, true, true, false, 0x3};
    d.lastEndpoint = LossEndpoint{2, 15, 16, 17, 18, 19, 20, 1, false, false, true, 0x1};
    d.spansEpoch = true, d.containsResetBoundary = true;
    std::array<unsigned char, 216> b;
    b.fill(0xAB);
    writeLossRow(b.data(), row);
    const std::array<std::pair<std::size_t, std::uint64_t>, 5> head{{{0, 40}, {8, 31}, {16, 40}, {24, 4}, {32, 6}}};
    for (const auto& [offset, value] : head) EXPECT_EQ(at<std::uint64_t>(b.data(), offset), value) << offset;
    // An endpoint takes 80 bytes: a 4-byte number and a zero word, six 8-byte values from +8 and
    // six 4-byte values from +56. The first starts at 40, the second at 120, and the row's own
    // flags follow at 200.
    for (const std::size_t base : {std::size_t{40}, std::size_t{120}}) {
        const std::uint64_t shift = base == 40 ? 0 : 10;
        EXPECT_EQ(at<std::uint32_t>(b.data(), base), base == 40 ? 1u : 2u);
        EXPECT_EQ(at<std::uint32_t>(b.data(), base + 4), 0u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(at<std::uint64_t>(b.data(), base + 8 + 8 * i), 5 + shift + i) << base;
        // The endpoint's last five fields as 32-bit words in their order, booleans as 0 or 1, then
        // a zero word.
        const std::array<std::uint32_t, 7> tail = base == 40 ? std::array<std::uint32_t, 7>{2, 1, 1, 0, 3, 0, 0}
                                                             : std::array<std::uint32_t, 7>{1, 0, 0, 1, 1, 0, 0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(at<std::uint32_t>(b.data(), base + 56 + 4 * i), tail[i]) << base << i;
    }
    EXPECT_EQ(at<std::uint32_t>(b.data(), 200), 1u);
    EXPECT_EQ(at<std::uint32_t>(b.data(), 204), 1u);
    EXPECT_EQ(at<std::uint32_t>(b.data(), 208), 0u);
    // The writer leaves these four padding bytes alone, so the fill must survive. A caller that
    // compares whole rows has to clear them itself.
    for (std::size_t i = 212; i < 216; ++i) EXPECT_EQ(b[i], 0xAB) << i;
}

TEST(ProgrammeOwnerFlatRecords, SupportPaddingAndZeroedRecords) {
    SupportEligibility s;
    s.ordinal = 1, s.epoch = 2, s.sequence = 3, s.channels = 4, s.eligibleM = true, s.inputComplete = true;
    s.contiguousHops = 30;
    std::array<unsigned char, 64> b;
    b.fill(0xAB);
    writeSupportRow(b.data(), s);
    EXPECT_EQ(at<std::uint64_t>(b.data(), 16), 3u);
    // Words checked against 0 must have been written over the fill, unlike the four padding bytes
    // from 60 on, which stay as they were.
    EXPECT_EQ(at<std::uint32_t>(b.data(), 28), 0u);
    EXPECT_EQ(at<std::uint32_t>(b.data(), 32), 1u);
    EXPECT_EQ(at<std::uint32_t>(b.data(), 36), 0u);
    EXPECT_EQ(at<std::uint32_t>(b.data(), 48), 1u);
    EXPECT_EQ(at<std::uint32_t>(b.data(), 52), 30u);
    EXPECT_EQ(at<std::uint32_t>(b.data(), 56), 0u);
    for (std::size_t i = 60; i < 64; ++i) EXPECT_EQ(b[i], 0xAB) << i;

    std::array<unsigned char, 344> state;
    state.fill(0xAB);
    IngesterState is;
    is.outcomeCounts[6] = 77, is.boundaries.evictedAny = true, is.hasOldest = true;
    writeState(state.data(), is);
    EXPECT_EQ(at<std::uint32_t>(state.data(), 0), 344u);
    EXPECT_EQ(at<std::uint32_t>(state.data(), 4), 1u);
    EXPECT_EQ(at<std::uint64_t>(state.data(), 128), 77u);
    EXPECT_EQ(at<std::uint32_t>(state.data(), 144), 1u);
    EXPECT_EQ(at<std::uint32_t>(state.data(), 148), 0u);
    EXPECT_EQ(at<std::uint32_t>(state.data(), 340), 1u);

    std::array<unsigned char, 240> summary;
    summary.fill(0xAB);
    ProgrammeQuery::Summary sm;
    sm.seconds = 2.5, sm.hopsEvicted = 9, sm.multipleEpochs = true;
    writeSummary(summary.data(), sm);
    EXPECT_EQ(at<std::uint32_t>(summary.data(), 0), 240u);
    EXPECT_EQ(at<double>(summary.data(), 88), 2.5);
    EXPECT_EQ(at<std::uint64_t>(summary.data(), 224), 9u);
    EXPECT_EQ(at<std::uint32_t>(summary.data(), 232), 1u);
    EXPECT_EQ(at<std::uint32_t>(summary.data(), 236), 0u);
}

// ---- A running owner ------------------------------------------------------------------------------

class ProgrammeOwnerFlatRunning : public ::testing::Test {
protected:
    void SetUp() override {
        core_ = makeKmc();
        const kirvo_por_config_v1 config = validConfig();
        ASSERT_EQ(kirvo_por_owner_make(core_.get(), 1, &config, &h_.h), 0);
        ASSERT_EQ(kirvo_por_owner_start(h_.h, nullptr), 0);
    }
    // Ten hops ingested and a page of all of them requested.
    void requestTenHops() {
        feedHops(core_.get(), 10);
        // The worker ingests in its own time. Without this wait the page could be answered while
        // fewer than ten hops are stored.
        ASSERT_TRUE(waitForHops(h_.h, 10));
        const kirvo_por_request_v1 page = request(3, 0, 10, 42);
        ASSERT_EQ(submitWait(h_.h, 1, &page), 0);
    }
    // Declared before the handle because members are destroyed in reverse order: the handle has to
    // be gone before the core, which in debug builds may not be destroyed while a handle exists.
    KmcPtr core_;
    HandlePtr h_;
};

TEST_F(ProgrammeOwnerFlatRunning, HopPageSizesThenRows) {
    requestTenHops();
    kirvo_por_result_header_v1 header{};
    // A poll without buffers does not deliver the page but fills the header with the sizes needed:
    // ten rows of 192 bytes are 1920. The answer remains queued for the calls below.
    ASSERT_EQ(pollWait(h_.h, header), -10);
    EXPECT_EQ(header.structSize, 112u);
    EXPECT_EQ(header.requestId, 42u);
    EXPECT_EQ(header.kind, 2u);
    EXPECT_EQ(header.rowBytes, 1920u);
    EXPECT_EQ(header.recordBytes, 0u);
    EXPECT_EQ(header.rowCount, 10u);
    EXPECT_EQ(header.rowStride, 192u);

    std::vector<unsigned char> rows(1920, 0xAB);
    std::array<unsigned char, 16> record;
    record.fill(0xCD);
    // Six refused calls follow: a header one byte short, a wrong version, a null header, a row
    // buffer one byte short, a null row buffer with a stated size, and a record buffer the page
    // has no use for. None of them may consume the answer.
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 111, rows.data(), 1920, nullptr, 0), -10);
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 2, &header, 112, rows.data(), 1920, nullptr, 0), -1);
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, nullptr, 112, rows.data(), 1920, nullptr, 0), -3);
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, rows.data(), 1919, nullptr, 0), -10);
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 1920, nullptr, 0), -3);
    // A record buffer the answer does not need is zeroed over its stated size.
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, rows.data(), 1920, record.data(), 8), -3);
    // The buffer has 16 bytes but only 8 were stated, so bytes 8 to 15 must keep the 0xCD fill.
    for (std::size_t i = 0; i < record.size(); ++i) EXPECT_EQ(record[i], i < 8 ? 0 : 0xCD) << i;

    ASSERT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, rows.data(), 1920, nullptr, 0), 0);
    EXPECT_EQ(header.rowBytes, 1920u);
    EXPECT_EQ(header.rowCount, 10u);
    EXPECT_EQ(header.status, 0);
    EXPECT_NE(header.pageRevision, 0u);
    // A fresh stream counts from 1: row 0 has sequence 1 and ends at 4800, row 9 has sequence 10
    // and ends at 48000.
    for (std::uint64_t i = 0; i < 10; ++i) {
        const unsigned char* row = rows.data() + 192 * i;
        EXPECT_EQ(at<std::uint64_t>(row, 16), i + 1) << "sequence";
        EXPECT_EQ(at<std::int64_t>(row, 48), static_cast<std::int64_t>((i + 1) * kHop)) << "programmeEnd";
        EXPECT_EQ(at<std::int32_t>(row, 168), 2) << "channels";
        EXPECT_EQ(at<std::int32_t>(row, 172), kHop) << "activeSamples";
        // Still 0 in the tenth row, that is after 1 s of audio, while the flag at 176 is already
        // set in the fourth.
        EXPECT_EQ(at<std::uint32_t>(row, 180), 0u) << "sFullSupport";
        EXPECT_EQ(at<std::uint32_t>(row, 188), 0u) << "reserved";
        if (i > 0) {
            EXPECT_GT(at<std::uint64_t>(row, 0), at<std::uint64_t>(row - 192, 0)) << "ordinals rise";
        }
    }
    EXPECT_EQ(at<std::uint32_t>(rows.data() + 192 * 3, 176), 1u) << "mFullSupport from the fourth hop";
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 0, nullptr, 0), 1);
}

TEST_F(ProgrammeOwnerFlatRunning, StateAnswerWithRowsBufferStaysForTheNextCall) {
    const kirvo_por_request_v1 r = request(5, 0, 1, 9);
    ASSERT_EQ(submitWait(h_.h, 1, &r), 0);
    kirvo_por_result_header_v1 header{};
    std::array<unsigned char, 32> rows;
    rows.fill(0xAB);
    kirvo_por_state_v1 state{};
    // The mirror of the page test: a state answer is a record without rows, so the 32-byte row
    // buffer is zeroed and the call refused. The header is filled all the same, and the answer
    // waits for a call with fitting buffers.
    ASSERT_EQ(pollWait(h_.h, header, rows.data(), rows.size(), &state, sizeof state), -3);
    for (unsigned char b : rows) EXPECT_EQ(b, 0);
    EXPECT_EQ(header.recordBytes, 344u);
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 0, &state, 343), -10);
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 0, nullptr, 344), -3);
    ASSERT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 0, &state, sizeof state), 0);
    EXPECT_EQ(header.requestId, 9u);
    EXPECT_EQ(header.kind, 8u);
    EXPECT_EQ(header.rowCount, 0u);
    EXPECT_EQ(state.structSize, 344u);
    EXPECT_EQ(state.hops.capacity, 2000u);
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 0, nullptr, 0), 1);
}

TEST_F(ProgrammeOwnerFlatRunning, SummaryAndEditAnswers) {
    feedHops(core_.get(), 40);
    ASSERT_TRUE(waitForHops(h_.h, 40));
    kirvo_por_request_v1 summary = request(4, 0, 1, 5);
    ASSERT_EQ(submitWait(h_.h, 1, &summary), 0);
    kirvo_por_result_header_v1 header{};
    ASSERT_EQ(pollWait(h_.h, header), -10);
    EXPECT_EQ(header.recordBytes, 240u);
    kirvo_por_summary_v1 s{};
    ASSERT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 0, &s, sizeof s), 0);
    EXPECT_EQ(s.structSize, 240u);
    EXPECT_EQ(s.measuredHops, 40u);
    EXPECT_NEAR(s.seconds, 4.0, 1e-9);
    EXPECT_TRUE(std::isfinite(s.g10));

    // A selection edit carries no payload: no buffers, delivered at once.
    kirvo_por_request_v1 drop = request(1, 0, 0, 6);
    // An edit has to name the revisions it is based on; submit refuses one without them with -13.
    // The summary's header supplies them, and they are still current because no audio was fed
    // since.
    drop.revision = header.revision;
    drop.selectionRevision = header.selectionRevision;
    drop.rangeBegin = 0;
    drop.rangeEnd = 5;
    ASSERT_EQ(submitWait(h_.h, 1, &drop), 0);
    // With nothing to copy out, a poll without buffers already answers 0 instead of -10.
    ASSERT_EQ(pollWait(h_.h, header), 0);
    EXPECT_EQ(header.kind, 1u);
    EXPECT_EQ(header.requestId, 6u);
    EXPECT_EQ(header.rowBytes + header.recordBytes, 0u);
}

TEST_F(ProgrammeOwnerFlatRunning, SubmitRefusals) {
    struct Case {
        const char* name;
        std::function<void(kirvo_por_request_v1&, std::uint32_t&)> change;
        std::int32_t expected;
    };
    // The count limit of 4096 holds for the state request too, not only for pages. The reserved
    // field is looked at before the count, so reserved 1 with a count of 5000 gives -13 and not
    // -2.
    const std::vector<Case> cases{
        {"page of 4,096", [](auto& r, auto&) { r.type = 3, r.count = 4096; }, 0},
        {"count 4,097", [](auto& r, auto&) { r.count = 4097; }, -2},
        {"type 6", [](auto& r, auto&) { r.type = 6; }, -13},
        {"page kind 5", [](auto& r, auto&) { r.type = 3, r.pageKind = 5; }, -13},
        {"reserved", [](auto& r, auto&) { r.reserved = 1; }, -13},
        {"reserved before count", [](auto& r, auto&) { r.reserved = 1, r.count = 5000; }, -13},
        {"page count 0", [](auto& r, auto&) { r.type = 3, r.count = 0; }, -13},
        {"edit without pins", [](auto& r, auto&) { r.type = 0; }, -13},
        {"record size", [](auto& r, auto&) { r.structSize = 79; }, -1},
        {"record version", [](auto& r, auto&) { r.version = 0; }, -1},
        {"version argument", [](auto&, auto& v) { v = 2; }, -1},
    };
    for (const Case& k : cases) {
        kirvo_por_request_v1 r = request(5);
        std::uint32_t version = 1;
        k.change(r, version);
        EXPECT_EQ(submitWait(h_.h, version, &r), k.expected) << k.name;
    }
    EXPECT_EQ(submitWait(h_.h, 1, nullptr), -3);
}

TEST_F(ProgrammeOwnerFlatRunning, StopKeepsTheOutboxInOrder) {
    // Four requests fit the eight command slots and eight result slots of validConfig, so none is
    // turned away as ring-full although nothing is polled yet.
    for (std::uint64_t id = 1; id <= 4; ++id) {
        const kirvo_por_request_v1 r = request(3, 1, 4, id); // mapping pages: empty or small
        ASSERT_EQ(submitWait(h_.h, 1, &r), 0);
    }
    EXPECT_EQ(kirvo_por_owner_destroy(h_.h), -17);
    ASSERT_EQ(kirvo_por_owner_stop(h_.h), 0);
    // Preset to 9 so that a call which returned 0 without writing the phase would show.
    std::uint32_t phase = 9;
    ASSERT_EQ(kirvo_por_owner_phase(h_.h, &phase), 0);
    EXPECT_EQ(phase, 3u);
    const kirvo_por_request_v1 late = request(5);
    EXPECT_EQ(submitWait(h_.h, 1, &late), -9);
    std::vector<std::uint64_t> ids;
    kirvo_por_result_header_v1 header{};
    std::vector<unsigned char> rows(4 * 104);
    // Four answers and one empty poll need five passes; the bound of ten ends the loop even if
    // poll never reports empty.
    for (int i = 0; i < 10; ++i) {
        // An answer without rows is delivered by this first call. One with rows gives -10 and
        // stays queued, so the second call can fetch the same answer into the buffer.
        std::int32_t s = kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 0, nullptr, 0);
        if (s == -10) s = kirvo_por_owner_poll(h_.h, 1, &header, 112, rows.data(), rows.size(), nullptr, 0);
        if (s == 1) break;
        ASSERT_EQ(s, 0);
        ids.push_back(header.requestId);
    }
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(kirvo_por_owner_poll(h_.h, 1, &header, 112, nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(kirvo_por_owner_stop(h_.h), 0) << "a second stop";
    EXPECT_EQ(kirvo_por_owner_destroy(h_.h), 0);
    // Cleared because the handle is gone: HandlePtr would otherwise destroy it a second time.
    h_.h = nullptr;
}

// ---- Lifecycle ----------------------------------------------------------------------------------

TEST(ProgrammeOwnerFlatLifecycle, DestroyOnlyWhenNotRunning) {
    KmcPtr core = makeKmc();
    const kirvo_por_config_v1 config = validConfig();
    HandlePtr h;
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, &config, &h.h), 0);
    std::uint32_t phase = 9;
    ASSERT_EQ(kirvo_por_owner_phase(h.h, &phase), 0);
    EXPECT_EQ(phase, 0u);
    EXPECT_EQ(kirvo_por_owner_phase(h.h, nullptr), -3);
    // A stop before any start is refused, yet it takes effect: from here on start answers -6 and
    // submit -9, and destroy is what remains.
    EXPECT_EQ(kirvo_por_owner_stop(h.h), -8) << "never started";
    const kirvo_por_request_v1 r = request(5);
    EXPECT_EQ(kirvo_por_owner_start(h.h, nullptr), -6) << "stop ended the owner for good";
    EXPECT_EQ(submitWait(h.h, 1, &r), -9);
    EXPECT_EQ(kirvo_por_owner_destroy(h.h), 0);
    h.h = nullptr;
    // Destroy accepts null and answers 0, as free does, while start and poll refuse it with -3.
    EXPECT_EQ(kirvo_por_owner_destroy(nullptr), 0);

    HandlePtr running;
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, &config, &running.h), 0);
    std::int32_t coreStatus = 5;
    ASSERT_EQ(kirvo_por_owner_start(running.h, &coreStatus), 0);
    EXPECT_EQ(coreStatus, 0);
    // One start per owner: a running owner refuses the second with the same -6 as the stopped one
    // above.
    EXPECT_EQ(kirvo_por_owner_start(running.h, nullptr), -6);
    EXPECT_EQ(kirvo_por_owner_destroy(running.h), -17);
    ASSERT_EQ(kirvo_por_owner_stop(running.h), 0);
    EXPECT_EQ(kirvo_por_owner_destroy(running.h), 0);
    running.h = nullptr;
}

TEST(ProgrammeOwnerFlatLifecycle, RefusedObserverFailsTheOwner) {
    KmcPtr core = makeKmc();
    const kirvo_por_config_v1 config = validConfig();
    HandlePtr first, second;
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, &config, &first.h), 0);
    // Making two owners for one core is allowed; the conflict appears only at start, when the
    // first already observes the core.
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, &config, &second.h), 0);
    ASSERT_EQ(kirvo_por_owner_start(first.h, nullptr), 0);
    std::int32_t coreStatus = 0;
    // The refusal comes from the core, so start reports -7 and passes a non-zero core status on
    // through its second argument.
    EXPECT_EQ(kirvo_por_owner_start(second.h, &coreStatus), -7);
    EXPECT_NE(coreStatus, 0);
    std::uint32_t phase = 0;
    ASSERT_EQ(kirvo_por_owner_phase(second.h, &phase), 0);
    EXPECT_EQ(phase, 4u);
    const kirvo_por_request_v1 r = request(5);
    // A failed owner answers -8, not running, where a stopped one answers -9, closed.
    EXPECT_EQ(submitWait(second.h, 1, &r), -8);
    EXPECT_EQ(kirvo_por_owner_stop(second.h), -8);
    EXPECT_EQ(kirvo_por_owner_destroy(second.h), 0);
    second.h = nullptr;
}

TEST(ProgrammeOwnerFlatLifecycle, AudioBeforeStartIsRefused) {
    KmcPtr core = makeKmc();
    // A hundred frames are far less than one hop of 4800, and still enough for the later start to
    // be refused.
    feed(core.get(), 100);
    const kirvo_por_config_v1 config = validConfig();
    HandlePtr h;
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, &config, &h.h), 0);
    std::int32_t coreStatus = 0;
    EXPECT_EQ(kirvo_por_owner_start(h.h, &coreStatus), -7);
    EXPECT_NE(coreStatus, 0);
}

TEST(ProgrammeOwnerFlatLifecycle, ForeignPointersAreRefused) {
    // Zeroed, aligned memory that make never handed out. The calls have to recognise it as no
    // handle and answer -3.
    alignas(8) std::array<unsigned char, 256> foreign{};
    auto* h = reinterpret_cast<kirvo_por_owner*>(foreign.data());
    kirvo_por_result_header_v1 header{};
    const kirvo_por_request_v1 r = request(5);
    std::uint32_t phase = 0;
    EXPECT_EQ(kirvo_por_owner_start(h, nullptr), -3);
    EXPECT_EQ(submitWait(h, 1, &r), -3);
    EXPECT_EQ(kirvo_por_owner_poll(h, 1, &header, 112, nullptr, 0, nullptr, 0), -3);
    EXPECT_EQ(kirvo_por_owner_stop(h), -3);
    EXPECT_EQ(kirvo_por_owner_phase(h, &phase), -3);
    EXPECT_EQ(kirvo_por_owner_destroy(h), -3);
    EXPECT_EQ(kirvo_por_owner_start(nullptr, nullptr), -3);
    EXPECT_EQ(kirvo_por_owner_poll(nullptr, 1, &header, 112, nullptr, 0, nullptr, 0), -3);
}

#ifndef NDEBUG
TEST(ProgrammeOwnerFlatDeathTest, ObservedCoreMustStay) {
    // The threadsafe style runs the test binary anew for the child instead of continuing from a
    // bare fork, which matters in a process that has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KmcPtr core = makeKmc();
    const kirvo_por_config_v1 config = validConfig();
    HandlePtr h;
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, &config, &h.h), 0);
    // The owner was made but not started: the handle alone binds the core. Each death statement
    // runs in a child process, whose error output must contain the text, so the core in this
    // process stays usable afterwards.
    EXPECT_DEATH(kmc_set_labels(core.get(), "A,B"), "programme-owner");
    EXPECT_DEATH(kmc_destroy(core.get()), "programme-owner");
    h.reset();
    kmc_set_labels(core.get(), "A,B"); // no handle left: allowed again
}
#endif

} // namespace
} // namespace kirvo::por::testing
