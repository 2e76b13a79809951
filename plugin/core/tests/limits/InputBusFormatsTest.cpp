/*
 * Pins the table of input bus formats row by row, since its order, ids, names and label counts
 * must stay as listed here. The lookup by id is held to the same table.
 */
#include "limits/InputBusFormats.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

TEST(InputBusFormats, RowsHaveTheirIdsNamesAndLabelCounts) {
    struct Expected {
        InputBusFormat id;
        const char* name;
        std::uint64_t channels;
        const char* last;
    };
    // The channel count is the sum of the figures in the name: 7.1.4 has 7 + 1 + 4 = 12.
    const Expected rows[] = {{1, "7.1", 8, "Rrs"},    {2, "5.1.2", 8, "Rtm"},  {3, "5.1.4", 10, "Rtr"},
                             {4, "7.1.2", 10, "Rtm"}, {5, "9.1.4", 14, "Rtr"}, {6, "7.1.6", 14, "Rtr"},
                             {7, "7.1.4", 12, "Rtr"}};
    ASSERT_EQ(inputBusFormats.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = inputBusFormats[i];
        EXPECT_EQ(row.id, rows[i].id);
        EXPECT_EQ(row.name, rows[i].name);
        EXPECT_EQ(row.channels, rows[i].channels);
        std::uint64_t filled = 0;
        while (filled < row.labels.size() && !row.labels[filled].empty()) ++filled;
        EXPECT_EQ(filled, row.channels) << row.name; // no gaps, empty slots only after the last label
        EXPECT_EQ(row.labels[filled - 1], rows[i].last) << row.name;
        // Compares addresses: the lookup must return the table's own row, not a copy.
        EXPECT_EQ(inputBusFormatRow(row.id), &row);
    }
    // The ids run from 1 to 7, so 0 and 8 are the nearest unknown ones.
    EXPECT_EQ(inputBusFormatRow(0), nullptr);
    EXPECT_EQ(inputBusFormatRow(8), nullptr);
}

} // namespace
} // namespace kirvo
