// Stored records must keep their byte layout forever: each record's width and the position of its
// fields are pinned here against hand-counted offsets, independently of the readers that share the
// writers' field order.
#include "codec/SegmentRecords.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace kirvo::codec {
namespace {

std::uint64_t at(const Writer& w, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{w.bytes()[offset + i]} << (8 * i);
    return v;
}

struct Field {
    std::size_t offset;
    std::size_t width;
    std::uint64_t value;
};

void expectLayout(const Writer& w, std::size_t size, std::initializer_list<Field> fields) {
    ASSERT_EQ(w.size(), size);
    for (const Field& f : fields) EXPECT_EQ(at(w, f.offset, f.width), f.value) << "field at offset " << f.offset;
}

TEST(RecordLayout, RowsSpansAndCursorKeepTheirStoredOffsets) {
    {
        HopRow row;
        row.ordinal = 0x11;
        row.event.channels = 6;
        row.event.heldSamples = 0x22;
        row.event.sFullSupport = true;
        row.event.kEnergySum = 2.5;
        row.event.tpMax = 0.75;
        row.event.maxSEnergy = 4.0;
        row.event.availability = 0x3F;
        Writer w(1024);
        putRow(w, row);
        SCOPED_TRACE("hop row");
        expectLayout(w, kHopRowWire,
                     {{0, 8, 0x11}, {56, 4, 6}, {64, 8, 0x22}, {72, 1, 0}, {73, 1, 1},
                      {106, 8, std::bit_cast<std::uint64_t>(2.5)}, {130, 8, std::bit_cast<std::uint64_t>(0.75)},
                      {170, 8, std::bit_cast<std::uint64_t>(4.0)}, {178, 4, 0x3F}});
    }
    {
        NormalMappingRow row;
        row.lastOrdinal = 9;
        row.epoch = 3;
        row.channels = 2;
        row.captureBegin = 0x44;
        row.running = true;
        row.availability = 3;
        Writer w(1024);
        putRow(w, row);
        SCOPED_TRACE("mapping row");
        expectLayout(w, kMappingRowWire, {{8, 8, 9}, {48, 8, 3}, {56, 4, 2}, {60, 8, 0x44}, {92, 1, 1}, {93, 4, 3}});
    }
    {
        BoundaryRow row;
        row.ordinal = 5;
        row.kind = 2;
        row.event.epoch = 7;
        row.event.channels = 2;
        row.event.isResetBoundary = true;
        row.event.hopSequence = 0x55;
        row.event.availability = 1;
        Writer w(1024);
        putRow(w, row);
        SCOPED_TRACE("boundary row");
        expectLayout(w, kBoundaryRowWire,
                     {{0, 8, 5}, {8, 4, 2}, {12, 8, 7}, {20, 4, 2}, {58, 1, 1}, {59, 8, 0x55}, {67, 4, 1}});
    }
    {
        LossSlot row;
        row.ordinal = 8;
        row.descriptor.lastDroppedOrdinal = 8;
        row.descriptor.firstEndpoint.kind = 1;
        row.descriptor.firstEndpoint.channels = 2;
        row.descriptor.firstEndpoint.availability = 3;
        row.descriptor.lastEndpoint.kind = 2;
        row.descriptor.lastEndpoint.availability = 1;
        row.descriptor.containsResetBoundary = true;
        Writer w(1024);
        putRow(w, row);
        SCOPED_TRACE("loss row");
        expectLayout(w, kLossRowWire,
                     {{0, 8, 8}, {16, 8, 8}, {40, 4, 1}, {92, 4, 2}, {99, 4, 3}, {103, 4, 2}, {162, 4, 1},
                      {166, 1, 0}, {167, 1, 1}});
    }
    {
        ProgrammeTransportSpan span;
        span.lastOrdinal = 4;
        span.boundary = 9;
        span.frameRateBase = 25;
        span.frameRateDrop = true;
        span.editOriginSeconds = 1.5;
        span.gap = true;
        Writer w(1024);
        putSpan(w, span);
        SCOPED_TRACE("transport span");
        expectLayout(w, kTransportSpanWire,
                     {{32, 8, 4}, {40, 4, 9}, {44, 4, 25}, {48, 1, 0}, {49, 1, 1},
                      {50, 8, std::bit_cast<std::uint64_t>(1.5)}, {60, 1, 0}, {61, 1, 1}});
    }
    {
        ProgrammeIngester::Cursor cursor;
        ProgrammeIngester::Counters counters;
        cursor.nextSequence = 0x66;
        cursor.coalesceBarrier = true;
        counters.acceptedSlots = 0x77;
        counters.retainedActiveSamples = 0x88;
        counters.outcomeCounts[6] = 0x99;
        Writer w(1024);
        putCursor(w, cursor, counters);
        SCOPED_TRACE("cursor and counters");
        expectLayout(w, kCursorWire, {{0, 8, 0x66}, {151, 1, 1}, {152, 8, 0x77}, {184, 8, 0x88}, {240, 8, 0x99}});
    }
}

}  // namespace
}  // namespace kirvo::codec
