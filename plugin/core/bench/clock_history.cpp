// Memory and speed of the 100 ms clock history: the bytes one 24-hour history is charged and
// actually holds, the audio-side cost per hop, the worker's drain and replay cost per row, and
// the statistics scan and edit copy over a full 24-hour grid.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "clock/ClockHistory.h"

namespace {

using namespace kirvo::owner;
using Clock = std::chrono::steady_clock;

// 4,800 frames in a 100 ms hop means a 48 kHz clock.
constexpr std::int64_t kHop = 4800;
constexpr std::uint32_t kDayRows = kHistoryCells;  // 24 hours of 100 ms rows

// Sequences start at 1: hop 1 covers 0 to 4,800 and hop 2 covers 4,800 to 9,600. Each hop begins
// where the one before ended, so the drain finds no discontinuity in the run. Sequence 0 would
// give a negative capture position.
ClockHop makeHop(std::uint64_t sequence) {
    ClockHop hop;
    hop.epoch = 1;
    hop.sequence = sequence;
    hop.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    hop.captureEnd = hop.captureBegin + kHop;
    hop.channels = 2;
    hop.activeSamples = static_cast<std::int32_t>(kHop);
    // Varies the power in a cycle of 37 hops, from 0.01 up to about 0.0149, so that the statistics
    // do not see one constant level.
    hop.mPower = 1e-2 * (1.0 + 0.5 * static_cast<double>(sequence % 37) / 37.0);
    hop.sPower = 1e-2;
    // Four hops make the 400 ms momentary window and thirty make the 3 s short-term window, so
    // earlier hops lack full support.
    hop.mFullSupport = sequence >= 4;
    hop.sFullSupport = sequence >= 30;
    hop.tpMax = 0.5;
    hop.running = true;
    hop.rmsDb = -20.0f;
    return hop;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void printMemory(const ClockHistory& history) {
    const std::uint64_t charged = history.allocatedBytes();
    // Adds up real type sizes instead of the fixed charges, and counts two replayed grids: the
    // tracked one and the edited one.
    const std::uint64_t resident = sizeof(ClockHistory) + history.rowCapacity() * sizeof(ClockRow) +
                                   sizeof(RawStatisticsAccumulator) + 2 * (sizeof(ReplayedHistory) +
                                   kHistoryCells * sizeof(HistoryCell));
    std::printf("memory: clock history itself           %10llu bytes (charged)\n",
                static_cast<unsigned long long>(kClockHistoryBaseBytes));
    std::printf("memory: one replayed 24-hour history    %10llu bytes (charged: 200 + 16 x 864,000 cells)\n",
                static_cast<unsigned long long>(kReplayedHistoryBytes));
    std::printf("memory: raw statistics accumulator      %10llu bytes (charged)\n",
                static_cast<unsigned long long>(kRawStatisticsBytes));
    std::printf("memory: 864,000 retained rows           %10llu bytes (charged: 144 per row)\n",
                static_cast<unsigned long long>(kClockRowBytes * kDayRows));
    std::printf("memory: live history, no edit yet       %10llu bytes (allocatedBytes)\n",
                static_cast<unsigned long long>(charged));
    std::printf("memory: with an edited history          %10llu bytes (charged)\n",
                static_cast<unsigned long long>(charged + kReplayedHistoryBytes));
    std::printf("memory: with an edited history, in RAM  %10llu bytes (sizeof-based, this build)\n",
                static_cast<unsigned long long>(resident));
}

} // namespace

int main() {
    // What a master's first packet waits for while its history starts.
    const auto makeStart = Clock::now();
    // The constructor reserves the row storage without writing to it, so the first touch of those
    // pages is paid in the drain timing below, not here.
    auto history = std::make_unique<ClockHistory>(kDayRows, true);
    std::printf("speed: a 24-hour history with raw statistics made in %.2f ms\n", secondsSince(makeStart) * 1e3);
    printMemory(*history);

    // 24 hours of hops through the audio-side sink and the worker's drain, in rounds of 1,000.
    double sinkSeconds = 0.0;
    double drainSeconds = 0.0;
    // Each round fills the queues and then empties them, which lets the two sides be timed apart:
    // 864,000 hops make 864 rounds. The queues have a fixed number of slots and drop hops when
    // full, so the dropped count printed below shows whether a round fitted.
    for (std::uint64_t first = 1; first <= kDayRows; first += 1000) {
        const auto sinkStart = Clock::now();
        for (std::uint64_t s = first; s < first + 1000 && s <= kDayRows; ++s)
            ClockHistory::sink(history.get(), makeHop(s));
        sinkSeconds += secondsSince(sinkStart);
        const auto drainStart = Clock::now();
        // The quota applies to each of the two queues, so one call can move up to 2,048 records.
        // Only a return of 0 means that both were found empty.
        while (history->drain(1024) != 0) {
        }
        drainSeconds += secondsSince(drainStart);
    }
    std::printf("speed: sink %.1f ns per hop, drain and replay %.1f ns per hop (%u hops, %llu dropped)\n",
                sinkSeconds * 1e9 / kDayRows, drainSeconds * 1e9 / kDayRows, kDayRows,
                static_cast<unsigned long long>(history->droppedClockHops()));

    StatisticsSnapshot snapshot;
    const auto statisticsStart = Clock::now();
    // Epoch 1 is the epoch makeHop writes into every hop; the statistics are asked for by epoch,
    // so the two must agree.
    const std::int32_t status = history->historyStatistics(1, snapshot);
    std::printf("speed: historyStatistics over a full 24-hour grid %.2f ms (status %d, integrated %.2f LUFS, "
                "raw %.2f LUFS)\n",
                secondsSince(statisticsStart) * 1e3, status, snapshot.integrated, snapshot.raw.integrated);

    StreamRadar radar;
    const auto radarStart = Clock::now();
    const std::int32_t radarStatus = history->sourceRadar(3600, true, 1, 0, radar);
    std::printf("speed: sourceRadar 3,600 s %.3f ms (status %d)\n", secondsSince(radarStart) * 1e3, radarStatus);

    const auto cloneStart = Clock::now();
    // Besides the rows, the clone copies the tracked grid and the statistics accumulator, so this
    // time covers more than the row copy. The clone lives until main returns, which keeps its
    // release out of the figure.
    const std::unique_ptr<ClockHistory> clone = history->cloneRetained_();
    std::printf("speed: cloneRetained_ of 24 hours of rows %.2f ms (%u rows)\n", secondsSince(cloneStart) * 1e3,
                clone->rowCount());

    // Declared before the clock starts and destroyed after the print, so freeing the prepared
    // copies is not timed.
    ClockHistory::PreparedEdit edit;
    const auto editStart = Clock::now();
    const std::int32_t editStatus = history->prepareHistoryEdit(0.0, 0.0, edit, true, true, false);
    std::printf("speed: prepareHistoryEdit (two 24-hour copies) %.2f ms (status %d)\n",
                secondsSince(editStart) * 1e3, editStatus);
    return 0;
}
