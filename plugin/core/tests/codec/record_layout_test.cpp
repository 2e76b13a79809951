// Stored records keep their byte layout forever. Each record is pinned against bytes written here by
// hand from the documented field order and widths (HandLayout.h): the codec's bytes of a record
// whose every field differs must equal them, and reading them back must give every field again.
// Swapping two fields on both the writing and the reading side changes the bytes and fails here.
#include "HandLayout.h"
#include "codec/SegmentRecords.h"

#include <gtest/gtest.h>

namespace kirvo::codec {
namespace {

using kirvo::testing::distinctRecord;
using kirvo::testing::handBytes;

template <class R, class Fields, class Put, class Get>
void expectPinned(Fields fields, std::size_t wireBytes, Put put, Get get) {
    const R record = distinctRecord<R>(fields);
    const std::vector<std::uint8_t> hand = handBytes(record, fields);
    ASSERT_EQ(hand.size(), wireBytes) << "the documented width";

    Writer w(4096);
    put(w, record);
    EXPECT_EQ(w.bytes(), hand) << "written bytes";

    Reader r(hand.data(), hand.size());
    R back{};
    get(r, back);
    EXPECT_TRUE(r.finished());
    EXPECT_EQ(handBytes(back, fields), hand) << "fields read back";
}

struct CursorAndCounters {
    ProgrammeIngester::Cursor cursor;
    ProgrammeIngester::Counters counters;
};

TEST(RecordLayout, EverySegmentRecordKeepsItsStoredLayout) {
    {
        SCOPED_TRACE("loss descriptor");
        expectPinned<LossDescriptor>([](auto& v, auto& d) { kirvo::testing::lossDescriptorFields(v, d); }, 160,
                                     putLossDescriptor, getLossDescriptor);
    }
    {
        SCOPED_TRACE("hop row");
        expectPinned<HopRow>([](auto& v, auto& row) { kirvo::testing::hopRowFields(v, row); }, kHopRowWire,
                             [](Writer& w, const HopRow& row) { putRow(w, row); },
                             [](Reader& r, HopRow& row) { getRow(r, row); });
    }
    {
        SCOPED_TRACE("mapping row");
        expectPinned<NormalMappingRow>([](auto& v, auto& row) { kirvo::testing::mappingRowFields(v, row); }, 97,
                                       [](Writer& w, const NormalMappingRow& row) { putRow(w, row); },
                                       [](Reader& r, NormalMappingRow& row) { getRow(r, row); });
    }
    {
        SCOPED_TRACE("loss row");
        expectPinned<LossSlot>([](auto& v, auto& row) { kirvo::testing::lossRowFields(v, row); }, 168,
                               [](Writer& w, const LossSlot& row) { putRow(w, row); },
                               [](Reader& r, LossSlot& row) { getRow(r, row); });
    }
    {
        SCOPED_TRACE("boundary row");
        expectPinned<BoundaryRow>([](auto& v, auto& row) { kirvo::testing::boundaryRowFields(v, row); }, 71,
                                  [](Writer& w, const BoundaryRow& row) { putRow(w, row); },
                                  [](Reader& r, BoundaryRow& row) { getRow(r, row); });
    }
    {
        SCOPED_TRACE("transport span");
        expectPinned<ProgrammeTransportSpan>([](auto& v, auto& s) { kirvo::testing::spanFields(v, s); }, 62, putSpan,
                                             [](Reader& r, ProgrammeTransportSpan& s) { getSpan(r, s); });
    }
    {
        SCOPED_TRACE("cursor and counters");
        expectPinned<CursorAndCounters>(
            [](auto& v, auto& x) { kirvo::testing::cursorFields(v, x.cursor, x.counters); }, 248,
            [](Writer& w, const CursorAndCounters& x) { putCursor(w, x.cursor, x.counters); },
            [](Reader& r, CursorAndCounters& x) { getCursor(r, x.cursor, x.counters); });
    }
}

// A span's boundary code is one byte stored in a u32: the segment reader keeps the low byte, and
// hands the whole stored value to formats that check it.
TEST(RecordLayout, SpanBoundaryIsStoredAsAWholeU32) {
    auto fields = [](auto& v, auto& s) { kirvo::testing::spanFields(v, s); };
    std::vector<std::uint8_t> hand = handBytes(distinctRecord<ProgrammeTransportSpan>(fields), fields);
    hand[kirvo::testing::kSpanBoundaryOffset + 1] = 0x01; // stored 0x100 + code
    const std::uint8_t code = hand[kirvo::testing::kSpanBoundaryOffset];
    Reader r(hand.data(), hand.size());
    ProgrammeTransportSpan span;
    std::uint32_t stored = 0;
    getSpan(r, span, stored);
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(span.boundary, code);
    EXPECT_EQ(stored, 0x100u + code);
}

} // namespace
} // namespace kirvo::codec
