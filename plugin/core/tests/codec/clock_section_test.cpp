/*
 * Checks the validity rules, byte layout and version compatibility of a stored clock section. The
 * rule tests start from a section that validClockSection accepts, change it or its context in one
 * lambda and compare the verdict. The wire tests run bytes through writeClockSection and
 * readClockSection, corrupt them at computed offsets, or lay out older versions by hand; 0 means
 * the section was read, 6 is the code expected for malformed bytes. A separate hand encoder spells
 * out the newest layout, so a field order that writer and reader share by mistake still fails. A
 * layout change therefore needs matching edits to the offsets, budgets and hand encoders here.
 */
#include "SegmentFixture.h"

#include "codec/ClockHistoryStateAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kirvo::codec::testing {
namespace {

using owner::ClockRow;
using owner::ReplayedHistory;
using owner::testing::kHop;

// The limits a section is judged against, with the newest layout as the default version. Cases
// tighten single fields: hopCapacity 4 refuses five rows, and selectionRevision 4 refuses an edit
// that 5 accepts.
ClockSectionContext context(std::uint32_t version = 14) {
    ClockSectionContext c;
    c.version = version;
    c.sampleRate = 48000.0;
    c.channels = 2;
    c.hopCapacity = 4096;
    c.maxPayloadBytes = kMaxPayloadBytes;
    c.ringBytes = 0;
    c.selectionRevision = 5;
    return c;
}

ClockRow row(std::uint64_t epoch, std::uint64_t sequence, std::int64_t captureBegin) {
    ClockRow r;
    // Assigns the ClockHop base part alone, so the fields that ClockRow adds keep their defaults
    // unless set below. It has to come first, because it would overwrite base fields set earlier.
    static_cast<owner::ClockHop&>(r) = owner::testing::makeHop(epoch, sequence);
    r.captureBegin = captureBegin;
    r.captureEnd = captureBegin + kHop;
    r.attested = true;
    // Counter and sequence agree, which fits a history without skipped hops. A case that drops a
    // row has to lower the later counters itself if the display is to stay gapless.
    r.displayCounter = sequence;
    return r;
}

// The frontier stands at the newest row.
void frontierAtLastRow(ClockSectionData& s) {
    // The section needs at least one row, since back() on an empty vector is undefined. Call this
    // again after adding, removing or renumbering the last row: a frontier that is one sequence
    // behind is itself a refused case.
    const ClockRow& last = s.rows.back();
    s.frontierStatus = owner::kFrontierOk;
    s.frontier = {last.epoch, last.sequence, last.displayCounter, last.captureEnd};
}

/// Five rows of epoch 1, frontier at the last one, nothing else.
ClockSectionData smallSection() {
    ClockSectionData s;
    s.hasEpoch = true;
    s.epoch = 1;
    // Sequence n covers the capture range from (n - 1) * kHop to n * kHop, so neighbouring rows
    // touch without a gap: row 3 begins at 2 * kHop, where row 2 ends.
    for (std::uint64_t n = 1; n <= 5; ++n) s.rows.push_back(row(1, n, static_cast<std::int64_t>(n - 1) * kHop));
    frontierAtLastRow(s);
    return s;
}

/// An owned copy of a live history's section (edited, tracked, raw statistics, plain RMS).
ClockSectionData fullSection(const owner::ClockHistory& history) {
    // The view's tracked, edited and accumulator pointers are dereferenced below without a check,
    // so the history passed in must hold all three.
    const ClockSectionView view = owner::ClockHistoryStateAccess::read(history);
    ClockSectionData s;
    // Copies just the values that the view and the owned section have in common; the rows and the
    // three owned objects follow separately.
    static_cast<ClockSectionValues&>(s) = view;
    for (std::uint64_t i = 0; i < view.rowCount(); ++i) s.rows.push_back(view.row(i));
    // These are deep copies, so a case can change cells or bins without touching the live history,
    // which HistoriesAndRawStatistics shares between its cases.
    s.tracked = std::make_unique<ReplayedHistory>(*view.tracked);
    s.edited = std::make_unique<ReplayedHistory>(*view.edited);
    s.accumulator = std::make_unique<owner::RawStatisticsAccumulator>(*view.accumulator);
    return s;
}

double binLow(int i) { return std::pow(10.0, (i / 100.0 - 70.0 + 0.691) / 10.0); }

// Replaces a populated momentary bin's power sum and keeps the total in step.
void setBinPower(owner::RawStatisticsAccumulator& a, int from, int to, double meanPower) {
    // Works on a copy because from and to may be the same bin, and the source is cleared before
    // the target is written. A different target is overwritten, so it must be empty; otherwise the
    // bins would no longer add up to momentaryCount.
    owner::LoudnessBin moved = a.momentaryBins[static_cast<std::size_t>(from)];
    a.momentaryPowerSum -= moved.powerSum;
    a.momentaryBins[static_cast<std::size_t>(from)] = {};
    // Scaling by the count makes the bin's mean equal meanPower up to rounding. The count moves
    // along unchanged, so momentaryCount needs no correction.
    moved.powerSum = meanPower * moved.count;
    a.momentaryBins[static_cast<std::size_t>(to)] = moved;
    a.momentaryPowerSum += moved.powerSum;
}

// Returns the lowest momentary bin that holds a block, or -1 if there is none. The callers cast
// the result straight to an index, so they depend on a history with at least one momentary block.
int populatedBin(const owner::RawStatisticsAccumulator& a) {
    for (int i = 0; i < owner::kLoudnessBins; ++i)
        if (a.momentaryBins[static_cast<std::size_t>(i)].count != 0) return i;
    return -1;
}

// One entry of a rule table: change edits an accepted section or its context, and valid is the
// verdict expected afterwards. The name is printed on failure, so it should describe the edit.
struct RuleCase {
    const char* name;
    std::function<void(ClockSectionData&, ClockSectionContext&)> change;
    bool valid;
};

TEST(ClockSectionRules, RowsEpochFrontierPlainRmsAndEvidence) {
    // The last cases pin the charge against maxPayloadBytes: 246288 bytes plus 144 per row. Five
    // rows need 247008, so a limit of 247007 is refused and 247008 is accepted. If the charge per
    // row changes, both cases have to follow.
    const std::vector<RuleCase> cases = {
        {"five rows", [](ClockSectionData&, ClockSectionContext&) {}, true},
        {"a sequence jump of two with discontinuity and two hops of capture",
         [](ClockSectionData& s, ClockSectionContext&) {
             // Removes sequence 3 and leaves 1, 2, 4, 5. Sequence 2 ends at 2 * kHop and sequence
             // 4 begins at 3 * kHop, so the capture gap is exactly the one skipped hop.
             s.rows.erase(s.rows.begin() + 2);
             // Counters 4 and 5 become 3 and 4, so the display stays gapless although the sequence
             // jumps.
             for (std::size_t i = 2; i < s.rows.size(); ++i) s.rows[i].displayCounter -= 1;
             s.rows[2].discontinuity = true;
             frontierAtLastRow(s);
         },
         true},
        {"the same jump without discontinuity",
         [](ClockSectionData& s, ClockSectionContext&) {
             // The counters stay at 1, 2, 4, 5 and step along with the sequence. What the section
             // lacks is the discontinuity flag on sequence 4.
             s.rows.erase(s.rows.begin() + 2);
             frontierAtLastRow(s);
         },
         false},
        {"a jump of two with one hop of capture",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.resize(3);
             // Sequence 4 begins at 2 * kHop, exactly where sequence 2 ended. The sequence claims
             // a skipped hop for which the capture positions leave no room, and the discontinuity
             // flag does not excuse that.
             s.rows[2] = row(1, 4, 2 * kHop);
             s.rows[2].displayCounter = 3;
             s.rows[2].discontinuity = true;
             frontierAtLastRow(s);
         },
         false},
        {"a new epoch's first row with discontinuity",
         [](ClockSectionData& s, ClockSectionContext&) {
             // Sequence and display counter restart at 1 in the new epoch, while the capture
             // position leaps from 5 * kHop to 10 * kHop. The section's epoch has to follow to 2,
             // because the last row may not lie beyond it.
             s.rows.push_back(row(2, 1, 10 * kHop));
             s.rows.back().discontinuity = true;
             s.epoch = 2;
             frontierAtLastRow(s);
         },
         true},
        {"a new epoch's first row without discontinuity",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.push_back(row(2, 1, 10 * kHop));
             s.epoch = 2;
             frontierAtLastRow(s);
         },
         false},
        {"rows without an epoch", [](ClockSectionData& s, ClockSectionContext&) { s.hasEpoch = false, s.epoch = 0; }, false},
        {"an epoch without hasEpoch",
         [](ClockSectionData& s, ClockSectionContext&) {
             // Rows and frontier are removed so that the leftover epoch 1 beside a false hasEpoch
             // is the one contradiction in the section.
             s.rows.clear();
             s.frontierStatus = owner::kFrontierNone;
             s.frontier = {};
             s.hasEpoch = false;
         },
         false},
        {"the last row beyond the section's epoch",
         [](ClockSectionData& s, ClockSectionContext&) {
             for (ClockRow& r : s.rows) r.epoch = 2;
             // With the frontier cleared, the refusal has to come from rows of epoch 2 in a
             // section of epoch 1, not from a frontier that no longer matches its row.
             s.frontierStatus = owner::kFrontierNone;
             s.frontier = {};
         },
         false},
        {"an unstable row", [](ClockSectionData& s, ClockSectionContext&) { s.rows[1].stable = false; }, false},
        {"an unattested row with its own display counter",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows[0].attested = false;
             s.rows[0].sequence = 1;
         },
         true},
        {"a heldSamples that does not complete the hop",
         [](ClockSectionData& s, ClockSectionContext&) { s.rows[1].heldSamples = 1; }, false},
        {"a true peak without hasTp",
         [](ClockSectionData& s, ClockSectionContext&) { s.rows[1].hasTp = false; }, false},
        {"running without hasRun", [](ClockSectionData& s, ClockSectionContext&) { s.rows[1].hasRun = false; },
         false},
        {"frontier status 4", [](ClockSectionData& s, ClockSectionContext&) { s.frontierStatus = 4; }, false},
        {"a frontier of another epoch", [](ClockSectionData& s, ClockSectionContext&) { s.frontier.epoch = 2; },
         false},
        {"a tracked history of the section's epoch",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.tracked = std::make_unique<ReplayedHistory>();
             s.tracked->epoch = 1;
         },
         true},
        {"a tracked history of a later epoch than the section",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.tracked = std::make_unique<ReplayedHistory>();
             s.tracked->epoch = 2;
         },
         false},
        {"two rows sharing one raw span",
         [](ClockSectionData& s, ClockSectionContext&) {
             // Both rows name the span from 2 * kHop to 4 * kHop, which is as long as their two
             // hops together. Sharing a span also requires the same positionKnown, as the next
             // case shows.
             for (std::size_t i : {2u, 3u}) {
                 s.rows[i].hasRawSpan = true;
                 s.rows[i].rawSampleBegin = 2 * kHop;
                 s.rows[i].rawSampleCount = 2 * kHop;
             }
         },
         true},
        {"two rows sharing one raw span but not its position",
         [](ClockSectionData& s, ClockSectionContext&) {
             for (std::size_t i : {2u, 3u}) {
                 s.rows[i].hasRawSpan = true;
                 s.rows[i].rawSampleBegin = 2 * kHop;
                 s.rows[i].rawSampleCount = 2 * kHop;
             }
             s.rows[3].positionKnown = true;
         },
         false},
        {"a raw span that starts inside the previous one",
         [](ClockSectionData& s, ClockSectionContext&) {
             // The first span runs from 2 * kHop to 4 * kHop and the second starts at 3 * kHop.
             // Spans may be identical or follow one another, but a partial overlap is refused.
             s.rows[2].hasRawSpan = true;
             s.rows[2].rawSampleBegin = 2 * kHop;
             s.rows[2].rawSampleCount = 2 * kHop;
             s.rows[3].hasRawSpan = true;
             s.rows[3].rawSampleBegin = 3 * kHop;
             s.rows[3].rawSampleCount = kHop;
         },
         false},
        {"a display step larger than the sequence step",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.erase(s.rows.begin() + 2);  // sequences 1, 2, 4, 5
             s.rows[2].displayCounter = 3;
             s.rows[2].discontinuity = true;
             frontierAtLastRow(s);  // the last row keeps display counter 5: a step of 2 after a sequence step of 1
         },
         false},
        {"a frontier behind the last row",
         [](ClockSectionData& s, ClockSectionContext&) { s.frontier.sequence -= 1; }, false},
        {"plain RMS status 0 with the last row's reading",
         [](ClockSectionData& s, ClockSectionContext&) {
             const ClockRow& last = s.rows.back();
             s.plainRmsPresent = true;
             s.plainRmsStatus = 0;
             // The reading identifies its row by epoch, sequence and capture end and has to repeat
             // that row's rmsDb. The next case changes the level alone, to -30, and is refused.
             s.plainRms = {last.epoch, last.sequence, last.captureEnd, last.rmsDb, true};
         },
         true},
        {"plain RMS whose reading differs from its row",
         [](ClockSectionData& s, ClockSectionContext&) {
             const ClockRow& last = s.rows.back();
             s.plainRmsPresent = true;
             s.plainRmsStatus = 0;
             s.plainRms = {last.epoch, last.sequence, last.captureEnd, -30.0f, true};
         },
         false},
        {"plain RMS status 4 with a reading",
         [](ClockSectionData& s, ClockSectionContext&) {
             const ClockRow& last = s.rows.back();
             s.plainRmsPresent = true;
             // The status is the one difference from the accepted case: 4 may not come with a
             // reading, whereas 0 requires one.
             s.plainRmsStatus = 4;
             s.plainRms = {last.epoch, last.sequence, last.captureEnd, last.rmsDb, true};
         },
         false},
        {"plain RMS status 0 without a reading",
         [](ClockSectionData& s, ClockSectionContext&) { s.plainRmsStatus = 0; }, false},
        {"plain RMS status 2", [](ClockSectionData& s, ClockSectionContext&) { s.plainRmsStatus = 2; }, false},
        {"evidence with an offset but not observed",
         [](ClockSectionData& s, ClockSectionContext&) { s.evidence.offsetKnown = true; }, false},
        {"observed evidence without an offset",
         [](ClockSectionData& s, ClockSectionContext&) {
             // An observation is complete without an offset, so offsetKnown stays false. The
             // reverse does not hold: the neighbouring cases refuse an offset or a position while
             // observed is false.
             s.evidence.observed = true;
             s.evidence.stepSequence = 1;
             s.evidence.nextCaptureBegin = 4800;
         },
         true},
        {"unobserved evidence with a position",
         [](ClockSectionData& s, ClockSectionContext&) { s.evidence.nextCaptureBegin = 4800; }, false},
        {"more rows than the hop capacity", [](ClockSectionData&, ClockSectionContext& c) { c.hopCapacity = 4; }, false},
        {"a budget too small for the rows",
         [](ClockSectionData&, ClockSectionContext& c) { c.maxPayloadBytes = 246288 + 5 * 144 - 1; }, false},
        {"a budget that just holds the rows",
         [](ClockSectionData&, ClockSectionContext& c) { c.maxPayloadBytes = 246288 + 5 * 144; }, true},
    };
    // Section and context are built anew for each case, so a change cannot leak into the next one
    // and the order of the table does not matter.
    for (const RuleCase& c : cases) {
        ClockSectionData s = smallSection();
        ClockSectionContext ctx = context();
        c.change(s, ctx);
            EXPECT_EQ(validClockSection(s, ctx), c.valid) << c.name;
    }
}

TEST(ClockSectionRules, HistoriesAndRawStatistics) {
    // The recorded edit is accepted with selectionRevision 5 and refused with 4, so context() must
    // not drop below the edit's revision.
    const auto history = editedClockHistory(5);
    const std::vector<RuleCase> cases = {
        {"as recorded", [](ClockSectionData&, ClockSectionContext&) {}, true},
        {"a cleared-base edit before version 12",
         [](ClockSectionData& s, ClockSectionContext& c) {
             // Describes an edit without a crop: the range spans the whole history and the base
             // equals the origin. Version 11 refuses these values and version 12 accepts them; the
             // next case differs in the version alone.
             s.edited->cropActive = false;
             s.edited->cropFirst = 0;
             s.edited->cropLast = owner::kLastHistoryCell;
             s.edited->hasBase = true;
             s.edited->base = s.edited->origin;
             c.version = 11;
         },
         false},
        {"a cleared-base edit from version 12",
         [](ClockSectionData& s, ClockSectionContext& c) {
             s.edited->cropActive = false;
             s.edited->cropFirst = 0;
             s.edited->cropLast = owner::kLastHistoryCell;
             s.edited->hasBase = true;
             s.edited->base = s.edited->origin;
             c.version = 12;
         },
         true},
        {"an edit without a tracked history",
         [](ClockSectionData& s, ClockSectionContext&) { s.tracked.reset(); }, false},
        {"an edit newer than the selection",
         [](ClockSectionData&, ClockSectionContext& c) { c.selectionRevision = 4; }, false},
        {"a tracked history whose base is not the edit's origin",
         [](ClockSectionData& s, ClockSectionContext&) { s.tracked->base.captureEnd -= 1; }, false},
        {"a non-finite cell",
         [](ClockSectionData& s, ClockSectionContext&) { s.tracked->cells[3].momentary = NAN; }, false},
        {"a cell of kind 3", [](ClockSectionData& s, ClockSectionContext&) { s.tracked->cells[3].kind = 3; },
         false},
        {"an empty cell with a true peak",
         [](ClockSectionData& s, ClockSectionContext&) { s.tracked->cells[700000].truePeakValid = true; }, false},
        {"a tracked history ahead of the frontier",
         [](ClockSectionData& s, ClockSectionContext&) { s.frontier.displayCounter = 1; }, false},
        {"no room left in the budget for the accumulator",
         [](ClockSectionData&, ClockSectionContext& c) {
             // The charge adds the fixed part, 150 rows, two replayed histories and the
             // accumulator: 246288 + 21600 + 27648400 + 256088 = 28172376. This limit is one byte
             // short of the sum, and the next case meets it exactly.
             c.maxPayloadBytes = 246288 + 150 * 144 + 2 * 13824200 + 256088 - 1;
         },
         false},
        {"room for exactly the history, both replays and the accumulator",
         [](ClockSectionData&, ClockSectionContext& c) { c.maxPayloadBytes = 246288 + 150 * 144 + 2 * 13824200 + 256088; },
         true},
        {"a bin mean a hair below its lower bound beyond the tolerance",
         [](ClockSectionData& s, ClockSectionContext&) {
             // The tolerance is relative to the bound and grows with the count, (count + 32) *
             // 2^-50, which leaves room for rounding in summed powers. Three times that lies
             // outside it, while the single 2^-50 of the next case lies within.
             const int bin = populatedBin(*s.accumulator);
             const double count = s.accumulator->momentaryBins[static_cast<std::size_t>(bin)].count;
             // setBinPower corrects the total as well, so the bin's lower bound decides this case
             // and not a mismatch between the bins and momentaryPowerSum.
             setBinPower(*s.accumulator, bin, bin, binLow(bin) * (1.0 - 3.0 * (count + 32) * std::ldexp(1.0, -50)));
         },
         false},
        {"a bin mean at its lower bound within the tolerance",
         [](ClockSectionData& s, ClockSectionContext&) {
             const int bin = populatedBin(*s.accumulator);
             setBinPower(*s.accumulator, bin, bin, binLow(bin) * (1.0 - std::ldexp(1.0, -50)));
         },
         true},
        {"the top bin takes any larger power",
         [](ClockSectionData& s, ClockSectionContext&) {
             // The last bin has a lower bound but no upper one. Bin 7999 starts at 9.99 dB, a
             // power of about 11.7, and a mean of 1e9 is still accepted there.
             setBinPower(*s.accumulator, populatedBin(*s.accumulator), owner::kLoudnessBins - 1, 1e9);
         },
         true},
        {"a bin count that the total does not hold",
         [](ClockSectionData& s, ClockSectionContext&) { s.accumulator->momentaryCount += 1; }, false},
        {"accumulator status 2", [](ClockSectionData& s, ClockSectionContext&) { s.accumulator->status = 2; },
         false},
        {"statistics fields without an accumulator",
         [](ClockSectionData& s, ClockSectionContext&) {
             // The drop flag belongs to the statistics, so a section may not carry it once the
             // accumulator is gone.
             s.accumulator.reset();
             s.statisticsDropSeen = true;
         },
         false},
    };
    for (const RuleCase& c : cases) {
        ClockSectionData s = fullSection(*history);
        ClockSectionContext ctx = context();
        c.change(s, ctx);
        EXPECT_EQ(validClockSection(s, ctx), c.valid) << c.name;
    }
}

Image sectionBytes(const ClockSectionData& s) {
    Writer w(1u << 30);
    writeClockSection(w, s);
    return w.bytes();
}

// Returns the reader's code, or -1 when it reports success but leaves bytes unread. Without that,
// a test expecting 0 would also pass for a reader that stops too early. A failure code is returned
// as it is, whatever remains.
int readBack(const Image& bytes, std::uint32_t version = 14) {
    Reader r(bytes.data(), bytes.size());
    ClockSectionData out;
    const int rc = readClockSection(r, context(version), out);
    return rc == 0 && !r.finished() ? -1 : rc;
}

// Overwrites four bytes in little-endian order, as the stored integers have it: 864001 is
// 0x000D2F01 and becomes 01 2F 0D 00. Nothing checks the range, so at + 4 must not exceed the
// image size.
void putU32At(Image& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ClockSectionWire, EmptyHistoryIsOneRunHeaderAndBadRunsAreRefused) {
    ClockSectionData s = smallSection();
    // No cell of a new history is filled, so its cell data shrink to a single header with skip
    // 864000 and run length 0.
    s.tracked = std::make_unique<ReplayedHistory>();
    s.tracked->epoch = 1;
    ASSERT_TRUE(validClockSection(s, context()));
    Image bytes = sectionBytes(s);
    ASSERT_EQ(readBack(bytes), 0);

    // header 33, five rows of 97, frontier 33, flag and replay status 5, history fields 156
    const std::size_t run = 33 + 5 * 97 + 33 + 5 + 156;
    // The offset comes to 712. Three bytes are enough to check the skip, as 864000 is below 2^24.
    // If a field size changes, the test stops here instead of corrupting some other field below.
    ASSERT_EQ(bytes[run] | bytes[run + 1] << 8 | bytes[run + 2] << 16, 864000);
    Image zero = bytes;
    // A header of 0/0 covers no cell, so a reader that accepted it could go on reading headers
    // without moving forward.
    putU32At(zero, run, 0);
    EXPECT_EQ(readBack(zero), 6) << "skip 0 with run length 0";
    Image past = bytes;
    putU32At(past, run, 864001);
    EXPECT_EQ(readBack(past), 6) << "a run past the last cell";
    Image zeroFirst = bytes;
    // Inserts eight bytes, one whole header, and leaves the valid header behind it intact. The
    // empty header has to be refused for itself, even though the runs after it cover the whole
    // history.
    zeroFirst.insert(zeroFirst.begin() + static_cast<std::ptrdiff_t>(run), 8, 0);
    EXPECT_EQ(readBack(zeroFirst), 6) << "a 0/0 header before valid runs";
    Image shortRun = bytes;
    // Skip 863999 with run length 0 leaves the last cell uncovered.
    putU32At(shortRun, run, 863999);
    EXPECT_EQ(readBack(shortRun), 6) << "runs must cover every cell";
}

TEST(ClockSectionWire, MostlyEmptyDayIsWrittenInAFewBytes) {
    ReplayedHistory h;
    for (std::uint32_t cell : {10u, 11u, 12u, 500000u}) {
        h.cells[cell] = {-23.0f, -24.0f, owner::kHistoryObserved, true, -3.0f};
    }
    Writer w(1u << 20);
    writeHistoryCellRuns(w, h);
    EXPECT_LT(w.size(), 100u);
    // The headers are 10/3, 499987/1 and a closing 363999/0 for the empty cells after 500000.
    // Headers take 8 bytes and filled cells 14, so the total is 80.
    EXPECT_EQ(w.size(), 8 + 3 * 14 + 8 + 14 + 8u);

    // And it reads back cell for cell inside a section.
    ClockSectionData s = smallSection();
    s.tracked = std::make_unique<ReplayedHistory>(h);
    // The epoch has to be the section's own, and the bounds are set to the first and last filled
    // cell so that the stored fields agree with the cells.
    s.tracked->epoch = 1;
    s.tracked->lowCell = 10;
    s.tracked->highCell = 500000;
    const Image bytes = sectionBytes(s);
    Reader r(bytes.data(), bytes.size());
    ClockSectionData out;
    ASSERT_EQ(readClockSection(r, context(), out), 0);
    EXPECT_EQ(out.tracked->cells, h.cells);
}

TEST(ClockSectionWire, VersionFiveEpochFlagMustAgreeWithTheEpoch) {
    // The image is 33 bytes long: three counts, the flag and the epoch. The second image differs
    // in the flag alone and reads to its end, so a version 5 section without rows has nothing
    // stored after the epoch.
    Writer w(256);
    w.put(std::int64_t{0});  // rows
    w.put(std::int64_t{0});
    w.put(std::int64_t{0});
    w.put(false);            // hasEpoch
    w.put(std::int64_t{1});  // epoch
    EXPECT_EQ(readBack(w.bytes(), 5), 6);

    Writer ok(256);
    ok.put(std::int64_t{0});
    ok.put(std::int64_t{0});
    ok.put(std::int64_t{0});
    ok.put(true);
    ok.put(std::int64_t{1});
    EXPECT_EQ(readBack(ok.bytes(), 5), 0);
}

// Sections of versions 7 to 10 hold their histories as 864,000 full cells and, from version 8 on,
// the cells' true peaks in a separate block. Nothing writes them any more, so the bytes are laid out
// here by hand, field by field, the way those versions stored them.
Image oldLayoutSection(std::uint32_t version, const ReplayedHistory& h, std::uint32_t truePeakCells = 864000,
                       std::int64_t storedTruePeakCount = -1) {
    // truePeakCells sets how many true peaks are written, and storedTruePeakCount, unless
    // negative, replaces the count announced before them. This allows a block that is short but
    // consistent as well as one whose count disagrees with its data.
    Writer w(1u << 26);
    w.put(std::int64_t{0});  // rows
    w.put(std::int64_t{0});  // droppedClockHops
    w.put(std::int64_t{0});  // evictedRows
    w.put(true);             // hasEpoch
    w.put(std::int64_t{1});  // epoch
    w.putU8(owner::kFrontierNone);
    w.put(true);             // tracked history
    w.put(std::uint32_t{0}); // replayStatus
    w.putF64(h.originSeconds);
    w.putF64(h.placedSeconds);
    w.putI32(h.lastCell);
    w.putI32(h.lowCell);
    w.putI32(h.highCell);
    w.putI32(h.lastPlacedCell);
    w.put(h.settleCountdown);
    w.putF32(h.lastMomentaryDb);
    w.putF32(h.lastShortTermDb);
    w.putU64(h.epoch);
    w.putU64(h.displayCounter);
    w.putU64(h.sequence);
    w.put(h.captureEnd);
    w.put(h.lastRowTimelineBound);
    w.put(h.cropActive);
    w.put(h.cropFirst);
    w.put(h.cropLast);
    w.put(h.hasOrigin);
    // Origin and base are written as 32 zero bytes each, whatever h holds. A history passed in
    // should leave hasOrigin and hasBase false, or the result will not match it.
    for (int i = 0; i < 4; ++i) w.putU64(0);
    w.put(h.hasBase);
    for (int i = 0; i < 4; ++i) w.putU64(0);
    w.put(std::uint32_t{864000});
    // Nine bytes per cell, empty cells included and without run headers, which makes 7776000
    // bytes. The true peak is missing here because version 7 has no place for it.
    for (const owner::HistoryCell& c : h.cells) {
        w.putF32(c.momentary);
        w.putF32(c.shortTerm);
        w.putU8(c.kind);
    }
    w.put(false);  // edited history
    if (version >= 8) {
        // The per-row blocks start with their own row count, which has to match the 0 rows
        // announced at the top.
        w.put(std::int64_t{0});  // per-row true peak
        w.put(true);
        w.put(h.lastTruePeakValid);
        w.putF32(h.lastTruePeakDb);
        w.put(storedTruePeakCount >= 0 ? static_cast<std::uint32_t>(storedTruePeakCount) : truePeakCells);
        for (std::uint32_t i = 0; i < truePeakCells && i < h.cells.size(); ++i) {
            w.put(h.cells[i].truePeakValid);
            w.putF32(h.cells[i].truePeak);
        }
        w.put(false);  // no edited history
    }
    if (version >= 9) {
        w.put(std::int64_t{0});  // per-row run flags
        w.put(false);            // raw statistics
    }
    if (version >= 10) {
        w.put(std::int64_t{0});  // per-row plain RMS
        w.put(false);            // plain RMS reading
        // Status 3 goes with the absent reading. The fields of the reading itself are not stored
        // in that case, so the section ends here.
        w.put(std::uint32_t{3});
    }
    return w.bytes();
}

TEST(ClockSectionWire, FullCellHistoriesOfVersionsSevenToTenReadBack) {
    ReplayedHistory h;
    h.originSeconds = 2.5;
    h.lastCell = 12;
    h.lowCell = 10;
    h.highCell = 12;
    h.lastPlacedCell = 5;
    h.settleCountdown = 7;
    h.lastMomentaryDb = -20.5f;
    h.lastShortTermDb = -21.5f;
    h.lastTruePeakValid = true;
    h.lastTruePeakDb = -3.0f;
    h.epoch = 1;
    h.displayCounter = 3;
    h.sequence = 4;
    h.captureEnd = 4 * kHop;
    h.cropFirst = 2;
    h.cropLast = 800000;
    for (std::uint32_t cell : {10u, 11u, 12u}) h.cells[cell] = {-23.0f, -24.0f, owner::kHistoryObserved, true, -3.0f};

    // Version 7 has no true-peak block, 8 adds it, and 10 also carries the run flags, the
    // statistics flag and plain RMS. Together the three pass through each version branch of
    // oldLayoutSection.
    for (const std::uint32_t version : {7u, 8u, 10u}) {
        SCOPED_TRACE(version);
        const Image bytes = oldLayoutSection(version, h);
        Reader r(bytes.data(), bytes.size());
        ClockSectionData out;
        ASSERT_EQ(readClockSection(r, context(version), out), 0);
        EXPECT_TRUE(r.finished());
        ASSERT_NE(out.tracked, nullptr);
        const ReplayedHistory& got = *out.tracked;
        EXPECT_EQ(out.replayStatus, 0);
        EXPECT_EQ(got.originSeconds, 2.5);
        EXPECT_EQ(got.lastCell, 12);
        EXPECT_EQ(got.lowCell, 10);
        EXPECT_EQ(got.lastPlacedCell, 5);
        EXPECT_EQ(got.settleCountdown, 7u);
        EXPECT_EQ(got.lastMomentaryDb, -20.5f);
        EXPECT_EQ(got.lastShortTermDb, -21.5f);
        EXPECT_EQ(got.displayCounter, 3u);
        EXPECT_EQ(got.sequence, 4u);
        EXPECT_EQ(got.captureEnd, 4 * kHop);
        EXPECT_EQ(got.cropFirst, 2u);
        EXPECT_EQ(got.cropLast, 800000u);
        // Before version 8 no true peak was stored: cells and history keep the empty value.
        ReplayedHistory expected = h;
        if (version < 8) {
            expected.lastTruePeakValid = false;
            expected.lastTruePeakDb = -144.0f;
            for (owner::HistoryCell& c : expected.cells) {
                c.truePeakValid = false;
                c.truePeak = -144.0f;
            }
        }
        EXPECT_EQ(got.lastTruePeakValid, expected.lastTruePeakValid);
        EXPECT_EQ(got.lastTruePeakDb, expected.lastTruePeakDb);
        EXPECT_TRUE(got.cells == expected.cells);
    }

    // This block is consistent in itself, with 863,999 entries both announced and written, but it
    // falls one short of the history.
    EXPECT_EQ(readBack(oldLayoutSection(10, h, 863999), 10), 6) << "a true-peak block of 863,999 cells";
    // Here the data are complete and the count is wrong, so the reader has to check the count
    // itself instead of relying on running out of bytes.
    EXPECT_EQ(readBack(oldLayoutSection(9, h, 864000, 863999), 9), 6) << "a cell count of 863,999 before 864,000 cells";
}

}  // namespace
}  // namespace kirvo::codec::testing

namespace kirvo::codec::testing {
namespace {

using kirvo::testing::HandBytes;

// ---- the section's stored layout, written down again from its documentation ------------------------

template <class V, class F>
void frontierFields(V& v, F& f) {
    // A frontier takes 32 bytes. The record type is a template parameter, so the const frontiers
    // that handSection and handHistory pass bind as well.
    v(f.epoch, 8);
    v(f.sequence, 8);
    v(f.displayCounter, 8);
    v(f.captureEnd, 8);
}

template <class V, class R>
void clockRowFields(V& v, R& r) {
    // The fields add up to 97 bytes, the row size in the offset of the empty-history test. True
    // peak, run flags and plain RMS of a row are left out, because handSection writes them later
    // in per-row blocks of their own.
    v(r.epoch, 8);
    v(r.sequence, 8);
    v(r.captureBegin, 8);
    v(r.captureEnd, 8);
    v(r.channels, 4);
    v(r.activeSamples, 4);
    v(r.heldSamples, 4);
    v(r.mPower, 8);
    v(r.sPower, 8);
    v(r.mFullSupport, 1);
    v(r.sFullSupport, 1);
    v(r.discontinuity, 1);
    v(r.displayCounter, 8);
    v(r.attested, 1);
    v(r.timelineBound, 1);
    v(r.stable, 1);
    v(r.hasRawSpan, 1);
    v(r.rawSampleBegin, 8);
    v(r.rawSampleCount, 4);
    v(r.positionKnown, 1);
    v(r.timelineSecondsValid, 1);
    v(r.timelineSeconds, 8);
}

void handHistory(HandBytes& o, const ReplayedHistory& h) {
    // Up to and including the cell count this takes 156 bytes, the figure used in the
    // empty-history offset. The last true peak is not among the fields; handSection writes it
    // after the per-row true peaks.
    o(h.originSeconds, 8);
    o(h.placedSeconds, 8);
    o(h.lastCell, 4);
    o(h.lowCell, 4);
    o(h.highCell, 4);
    o(h.lastPlacedCell, 4);
    o(h.settleCountdown, 4);
    o(h.lastMomentaryDb, 4);
    o(h.lastShortTermDb, 4);
    o(h.epoch, 8);
    o(h.displayCounter, 8);
    o(h.sequence, 8);
    o(h.captureEnd, 8);
    o(h.lastRowTimelineBound, 1);
    o(h.cropActive, 1);
    o(h.cropFirst, 4);
    o(h.cropLast, 4);
    o(h.hasOrigin, 1);
    frontierFields(o, h.origin);
    o(h.hasBase, 1);
    frontierFields(o, h.base);
    o(864000, 4);
    // Runs: empty cells skipped, filled ones written with their true peak.
    std::uint32_t cell = 0;
    // Alternates a skip over empty cells with a run of filled ones. With cell 5 alone filled, as
    // in pinnedSection, the first pass writes 5/1 and one cell, the second 863994/0. Each pass
    // advances, because a cell that does not extend the skip starts a run.
    while (cell < 864000) {
        std::uint32_t skip = 0;
        while (cell + skip < 864000 && h.cells[cell + skip].kind == owner::kHistoryEmpty) ++skip;
        std::uint32_t length = 0;
        while (cell + skip + length < 864000 && h.cells[cell + skip + length].kind != owner::kHistoryEmpty) ++length;
        o(skip, 4);
        o(length, 4);
        for (std::uint32_t i = cell + skip; i < cell + skip + length; ++i) {
            const owner::HistoryCell& c = h.cells[i];
            o(c.momentary, 4);
            o(c.shortTerm, 4);
            o(c.kind, 1);
            o(c.truePeakValid, 1);
            o(c.truePeak, 4);
        }
        cell += skip + length;
    }
}

void handBins(HandBytes& o, const owner::LoudnessBins& bins) {
    // The count is a literal, so the pinned bytes do not follow a changed constant. At 12 bytes
    // per bin, empty ones included, a histogram takes 96004 bytes.
    o(8000, 4);
    for (const owner::LoudnessBin& b : bins) {
        o(b.count, 4);
        o(b.powerSum, 8);
    }
}

// The whole section in the newest layout; only what this pin's section holds (no edited history).
std::vector<std::uint8_t> handSection(const ClockSectionData& s) {
    // The tracked history and the accumulator are dereferenced without a check, so the section
    // must hold both.
    HandBytes o;
    const std::int64_t rows = static_cast<std::int64_t>(s.rows.size());
    o(rows, 8);
    o(s.droppedClockHops, 8);
    o(s.evictedRows, 8);
    o(s.hasEpoch, 1);
    o(s.epoch, 8);
    for (const ClockRow& r : s.rows) clockRowFields(o, r);
    o(s.frontierStatus, 1);
    frontierFields(o, s.frontier);
    o(true, 1);
    o(s.replayStatus, 4);
    handHistory(o, *s.tracked);
    o(false, 1);  // edited
    // The row count is repeated before each of the three later per-row blocks: true peak, run
    // flags and plain RMS.
    o(rows, 8);
    for (const ClockRow& r : s.rows) {
        o(r.tpMax, 8);
        o(r.hasTp, 1);
    }
    // The tracked history is flagged a second time here, ahead of its last true peak. The false
    // that follows is the same flag for the edited history.
    o(true, 1);
    o(s.tracked->lastTruePeakValid, 1);
    o(s.tracked->lastTruePeakDb, 4);
    o(false, 1);
    o(rows, 8);
    for (const ClockRow& r : s.rows) {
        o(r.hasRun, 1);
        o(r.running, 1);
    }
    const owner::RawStatisticsAccumulator& a = *s.accumulator;
    o(true, 1);
    // The section's own drop and raw coordinates come before the accumulator's fields. Both groups
    // hold an epoch, a sequence and a capture end, so they are easy to mix up.
    o(s.droppedStatisticsHops, 8);
    o(s.statisticsDropSeen, 1);
    o(s.statisticsDropEpoch, 8);
    o(s.hasRawCoordinates, 1);
    o(s.rawEpoch, 8);
    o(s.rawSequence, 8);
    o(s.rawCaptureEnd, 8);
    o(a.hasCoordinates, 1);
    o(a.truePeakComplete, 1);
    o(a.status, 4);
    o(a.epoch, 8);
    o(a.sequence, 8);
    o(a.captureEnd, 8);
    o(a.baseSequence, 8);
    o(a.momentaryCount, 8);
    o(a.shortTermCount, 8);
    o(a.momentaryPowerSum, 8);
    o(a.shortTermPowerSum, 8);
    o(a.truePeakMax, 8);
    o(a.maxMomentaryDb, 4);
    o(a.maxShortTermDb, 4);
    handBins(o, a.momentaryBins);
    handBins(o, a.shortTermBins);
    o(rows, 8);
    for (const ClockRow& r : s.rows) {
        o(r.rmsDb, 4);
        o(r.hasRms, 1);
    }
    o(s.plainRmsPresent, 1);
    o(s.plainRmsStatus, 4);
    o(s.plainRms.epoch, 8);
    o(s.plainRms.sequence, 8);
    o(s.plainRms.captureEnd, 8);
    o(s.plainRms.db, 4);
    o(s.plainRms.valid, 1);
    const owner::CoordinateEvidence& e = s.evidence;
    o(e.observed, 1);
    o(e.offsetKnown, 1);
    o(e.broken, 1);
    o(e.drifted, 1);
    o(e.stepSequence, 8);
    o(e.nextCaptureBegin, 8);
    o(e.offsetSeconds, 8);
    o(e.offsetTolerance, 8);
    return o.bytes;
}

ClockRow pinRow(std::uint64_t sequence, std::int64_t captureBegin, std::uint64_t displayCounter) {
    ClockRow r{};
    r.epoch = 3;
    r.sequence = sequence;
    r.captureBegin = captureBegin;
    r.captureEnd = captureBegin + kHop;
    r.channels = 2;
    // Active and held samples have to fill the hop: 4000 + 800 = 4800.
    r.activeSamples = 4000;
    r.heldSamples = 800;
    r.mPower = 0.25;
    r.sPower = 0.5;
    r.mFullSupport = true;
    r.sFullSupport = false;
    r.displayCounter = displayCounter;
    r.attested = true;
    r.timelineBound = false;
    r.stable = true;
    r.tpMax = 0.375;
    r.hasTp = true;
    r.hasRun = true;
    r.running = true;
    r.rmsDb = -20.0f;
    r.hasRms = true;
    return r;
}

/// A valid section in which neighbouring stored fields differ wherever the rules allow it: three
/// rows (with a raw span and a timeline position, without a raw span, with a position only), a
/// frontier, a tracked history with one filled cell, raw statistics and a plain RMS reading, and
/// evidence with an offset.
ClockSectionData pinnedSection() {
    ClockSectionData s;
    s.droppedClockHops = 11;
    s.evictedRows = 12;
    s.hasEpoch = true;
    s.epoch = 3;
    // Sequences 20, 21 and 22 begin at 96000, 100800 and 105600, one hop of 4800 apart. The
    // display counters run from 17 to 19, so a counter stored in place of a sequence changes the
    // bytes.
    s.rows.push_back(pinRow(20, 96000, 17));
    s.rows[0].discontinuity = true;
    s.rows[0].hasRawSpan = true;
    s.rows[0].rawSampleBegin = 100000;
    s.rows[0].rawSampleCount = 9000;
    s.rows[0].positionKnown = true;
    s.rows[0].timelineSecondsValid = true;
    s.rows[0].timelineSeconds = 41.5;
    s.rows.push_back(pinRow(21, 100800, 18));
    // hasRun stays true, so the two flags differ in this row and swapping them shows in the bytes.
    s.rows[1].running = false;
    s.rows.push_back(pinRow(22, 105600, 19));
    s.rows[2].hasRawSpan = true;
    // Row 0's span ends at 100000 + 9000 = 109000. This one starts after it, since spans may not
    // overlap in part.
    s.rows[2].rawSampleBegin = 110000;
    s.rows[2].rawSampleCount = 5000;
    s.rows[2].positionKnown = true;
    s.frontierStatus = owner::kFrontierOk;
    // Repeats the last row: sequence 22, display counter 19 and capture end 105600 + 4800 =
    // 110400.
    s.frontier = {3, 22, 19, 110400};

    s.replayStatus = 2;
    s.tracked = std::make_unique<ReplayedHistory>();
    ReplayedHistory& h = *s.tracked;
    h.originSeconds = 40.5;
    h.placedSeconds = 41.25;
    h.lastCell = 7;
    h.lowCell = 3;
    h.highCell = 9;
    h.lastPlacedCell = 6;
    h.settleCountdown = 5;
    h.lastMomentaryDb = -20.5f;
    h.lastShortTermDb = -21.5f;
    h.lastTruePeakValid = true;
    h.lastTruePeakDb = -2.5f;
    h.epoch = 3;
    h.displayCounter = 10;
    h.sequence = 12;
    // Twelve hops of 4800, in step with sequence 12. The display counter 10 stays behind the
    // frontier's 19, because a history ahead of the frontier is refused.
    h.captureEnd = 57600;
    h.lastRowTimelineBound = true;
    h.cropActive = false;
    h.cropFirst = 2;
    h.cropLast = 800000;
    h.hasOrigin = true;
    // Origin and base follow the same scale as the history itself: 14 * 4800 = 67200 here, and 4 *
    // 4800 = 19200 for the base.
    h.origin = {3, 14, 10, 67200};
    h.hasBase = true;
    h.base = {3, 4, 2, 19200};
    h.cells[5] = {-23.0f, -24.0f, owner::kHistoryObserved, true, -3.0f};

    s.droppedStatisticsHops = 4;
    s.statisticsDropSeen = true;
    s.statisticsDropEpoch = 2;
    s.hasRawCoordinates = true;
    s.rawEpoch = 3;
    s.rawSequence = 21;
    // The end of the row with sequence 21, one hop before the accumulator's own position at
    // 110400.
    s.rawCaptureEnd = 105600;
    s.accumulator = std::make_unique<owner::RawStatisticsAccumulator>();
    owner::RawStatisticsAccumulator& a = *s.accumulator;
    a.hasCoordinates = true;
    a.truePeakComplete = false;
    a.status = 0;
    a.epoch = 3;
    a.sequence = 22;
    a.captureEnd = 110400;
    a.baseSequence = 1;
    a.momentaryCount = 2;  // d = 21: momentary blocks allowed, short-term ones not yet
    a.shortTermCount = 0;
    // The middle of bin 5000: 5000.5 / 100 - 70 is -19.995 dB, half a step from either bound, so
    // rounding cannot push the mean out of the bin.
    const double mean = std::pow(10.0, (5000.5 / 100.0 - 70.0 + 0.691) / 10.0);
    // As the one filled bin it has to account for both totals: its count equals momentaryCount,
    // and its power sum equals momentaryPowerSum.
    a.momentaryBins[5000] = {2, 2.0 * mean};
    a.momentaryPowerSum = 2.0 * mean;
    a.shortTermPowerSum = 0.0;
    a.truePeakMax = 0.5;
    a.maxMomentaryDb = -19.75f;
    a.maxShortTermDb = -144.0f;

    s.plainRmsPresent = true;
    s.plainRmsStatus = 0;
    s.plainRms = {3, 22, 110400, -20.0f, true};
    s.evidence = {true, true, false, true, 7, 110400, 0.125, 0.5};
    return s;
}

TEST(ClockSectionWire, NewestLayoutIsPinnedFieldByField) {
    const ClockSectionData s = pinnedSection();
    ASSERT_TRUE(validClockSection(s, context()));
    const std::vector<std::uint8_t> hand = handSection(s);

    Writer w(1u << 24);
    writeClockSection(w, s);
    // The expected bytes come from a separate encoder, so this catches a wrong field order that
    // writer and reader share, which a plain round trip would miss.
    EXPECT_EQ(w.bytes(), hand) << "written bytes";

    Reader r(hand.data(), hand.size());
    ClockSectionData back;
    ASSERT_EQ(readClockSection(r, context(), back), 0);
    EXPECT_TRUE(r.finished());
    // handSection dereferences both pointers, so the test has to stop here if either is missing.
    ASSERT_TRUE(back.tracked && back.accumulator);
    // Encoding the section again compares the stored fields in one step, including those that
    // validClockSection does not tie to another value.
    EXPECT_EQ(handSection(back), hand) << "fields read back";
}

// The accumulator's support rules and both tolerances of its histograms, on the pinned section
// (momentary blocks in bin 5,000, no short-term block yet).
TEST(ClockSectionRules, AccumulatorSupportAndHistogramTolerances) {
    const double t = (2.0 + 32.0) * std::ldexp(1.0, -50);  // per-bin tolerance for a count of 2
    // The upper bound of bin 5000 is the lower bound of bin 5001: -19.99 dB, a power of about
    // 0.01175.
    const double upper = std::pow(10.0, (5001 / 100.0 - 70.0 + 0.691) / 10.0);
    // Changes the bin and the total together, using the bin's count of 2, so the sums still agree
    // and the bin's bound decides the case.
    auto setMean = [](owner::RawStatisticsAccumulator& a, double mean) {
        a.momentaryBins[5000].powerSum = 2.0 * mean;
        a.momentaryPowerSum = 2.0 * mean;
    };
    // A later accumulator epoch, so the frontier does not bound its sequence.
    auto atSequence30 = [](owner::RawStatisticsAccumulator& a, std::uint64_t baseSequence) {
        // Epoch 2 differs from the section's epoch 3, and sequence 30 lies beyond the frontier's
        // 22. Support is sequence minus baseSequence, so base 0 gives 30 hops and base 1 gives 29.
        a.epoch = 2;
        a.sequence = 30;
        a.captureEnd = 30 * kHop;
        a.baseSequence = baseSequence;
        // Replaces the -144 of the pinned section, which is what makes the 30 hops necessary. The
        // value lies below -70 dB, where the lowest bin starts, so it fits a histogram that still
        // has no short-term block.
        a.maxShortTermDb = -75.0f;
    };
    // The total has a tolerance of its own, (count + 8000) * 2^-50, about 7.1e-12 for a count of
    // 2. It is wider than the per-bin one of about 3.0e-14, since the total is compared with a sum
    // over 8000 bins.
    const double sumSlack = (2.0 + 8000.0) * std::ldexp(1.0, -50);
    struct Case {
        const char* name;
        std::function<void(owner::RawStatisticsAccumulator&)> change;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"as pinned", [](owner::RawStatisticsAccumulator&) {}, true},
        {"30 hops of support allow a short-term maximum", [&](auto& a) { atSequence30(a, 0); }, true},
        {"29 hops of support do not", [&](auto& a) { atSequence30(a, 1); }, false},
        {"a bin mean above its upper bound within the tolerance", [&](auto& a) { setMean(a, upper * (1.0 + 0.5 * t)); },
         true},
        {"a bin mean above its upper bound beyond the tolerance", [&](auto& a) { setMean(a, upper * (1.0 + 3.0 * t)); },
         false},
        {"a power sum off the bins within the tolerance",
         [&](auto& a) { a.momentaryPowerSum *= 1.0 + 0.5 * sumSlack; }, true},
        {"a power sum off the bins beyond the tolerance",
         [&](auto& a) { a.momentaryPowerSum *= 1.0 + 3.0 * sumSlack; }, false},
    };
    for (const Case& c : cases) {
        ClockSectionData s = pinnedSection();
        c.change(*s.accumulator);
        EXPECT_EQ(validClockSection(s, context()), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace kirvo::codec::testing
