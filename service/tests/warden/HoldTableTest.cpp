// The hold table behind the load bench's "longest hold" figure: longest first, the slow count from
// 2 ms, and a bounded number of holders whatever names arrive.
#include <gtest/gtest.h>

#include <string>

#include "warden/HoldTiming.h"

namespace kirvo {
namespace {

TEST(HoldTable, ReportsEachHolderLongestFirst) {
    HoldTable table;
    EXPECT_EQ(table.report(), "");
    table.record("B (upload)", 300'000);
    table.record("recovery save", 45'000'000);
    table.record("B (upload)", 2'500'000);
    table.record("J", 1'000);
    EXPECT_EQ(table.report(), "KIRVO-HOLD\trecovery save\t1\t45000.0\t45000.0\t1\n"
                              "KIRVO-HOLD\tB (upload)\t2\t2500.0\t1400.0\t1\n"
                              "KIRVO-HOLD\tJ\t1\t1.0\t1.0\t0\n");
}

TEST(HoldTable, ManyHoldersShareTheLastSlotAndLongNamesAreCut) {
    HoldTable table;
    for (int i = 0; i < 100; ++i) table.record("site-" + std::to_string(i), 1'000 + i);
    table.record(std::string(40, 'x'), 5'000'000);
    const std::string report = table.report();
    std::size_t lines = 0;
    for (const char c : report) lines += c == '\n';
    EXPECT_EQ(lines, HoldTable::maxSites);
    EXPECT_NE(report.find("KIRVO-HOLD\tother\t38\t5000.0\t"), std::string::npos) << report;
    EXPECT_NE(report.find("KIRVO-HOLD\tsite-62\t1\t"), std::string::npos);
    EXPECT_EQ(report.find("site-63"), std::string::npos);
}

} // namespace
} // namespace kirvo
