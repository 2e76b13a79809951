#pragma once

// The record behind the opaque `kmc` handle of the flat interface (kmc.h).
// Only the kmc_* functions touch it.

#include "feed/AnalysisEndpoint.h"
#include "kmc/KmcHistoryProjection.h"
#include "kmc/kmc.h"
#include "levels/LevelBank.h"
#include "meter/MeterCore.h"
#include "meter/Snapshot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kirvo::nativecore {

// A spin lock over an atomic flag: the audio side only ever tries it once.
class SpinFlag {
public:
    bool tryLock() noexcept { return !flag_.test_and_set(std::memory_order_acquire); }
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_;
};

// Holds a SpinFlag for a scope (spinning to take it).
class SpinGuard {
public:
    explicit SpinGuard(SpinFlag& flag) noexcept : flag_(flag) { flag_.lock(); }
    ~SpinGuard() { flag_.unlock(); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    SpinFlag& flag_;
};

// What a snapshot slot held when it was written.
struct SlotFacts {
    std::uint64_t clockEpoch = 0;
    std::uint64_t hops = 0;        // hops since the capture origin
    std::uint64_t resetSerial = 0;
    std::int64_t captureEnd = 0;
};

inline constexpr std::size_t kJsonReserveBytes = 16384;
inline constexpr int kMinSnapshotInterval = 32;

} // namespace kirvo::nativecore

struct kmc {
    double sampleRate = 0.0;
    std::int32_t measuredChannels = 1;
    bool captureMode = false;
    std::int32_t capturedChannels = 1;
    std::vector<std::int32_t> measurementIndices;
    std::vector<std::string> measurementLabels;
    std::unique_ptr<kirvo::MeterCore> meterCore;
    std::unique_ptr<kirvo::LevelBank> levelBank;
    kirvo::nativecore::HistoryProjectionPtr history; // after the meter core it observes: destroyed first
    std::array<kirvo::nativecore::SlotFacts, 2> slotFacts{};
    std::int32_t newestSlot = -1;
    std::int64_t captureOrigin = 0;
    std::int32_t hopSamples = 1;
    std::uint64_t configurationGeneration = 0;
    std::uint64_t requestCounter = 0;
    std::uint64_t pendingRequestId = 0;
    std::uint64_t pendingEpoch = 0;
    std::uint64_t pendingResetSerial = 0;
    bool pending = false;
    bool cacheValid = false;
    kmc_history_statistics_v1 cachedStatistics{};
    kirvo::AnalysisEndpoint endpoint;
    kirvo::nativecore::SpinFlag processLock;
    std::atomic<bool> running{true};
    std::atomic<bool> levelsOn{false};
    std::atomic<bool> discontinuityRequest{false};
    std::atomic<std::uint64_t> resetRequests{0};
    std::uint64_t resetsApplied = 0;
    std::array<std::uint64_t, 2> slotResetSerials{};
    kirvo::LevelBank::Options levelOptions{300.0, false, 600.0};
    std::int32_t snapshotInterval = 960;
    std::int32_t framesSinceSnapshot = 0;
    kirvo::Snapshot snapshot;
    std::vector<const float*> measurementPointers;
    std::vector<const float*> capturePointers;
    std::array<std::string, 2> jsonSlots;
    std::int32_t writeSlot = 0;
    std::atomic<std::int32_t> readySlot{-1};
    kirvo::nativecore::SpinFlag slotLock;
    // Programme-owner handles observing `meterCore`: while any is attached the meter core must stay
    // (no destroy, no relabel); debug builds assert it.
    std::atomic<std::int32_t> observingHandles{0};
};

namespace kirvo::nativecore {

// Fresh level bank for the core's rate and measured channels with its options.
std::unique_ptr<LevelBank> makeLevelBank(const ::kmc& core);
// Step 8 of a configuration: forget slots and cache, start a new generation.
void finishConfiguration(::kmc& core);

} // namespace kirvo::nativecore

namespace kirvo_por_internal {
// The meter core of a `kmc` for the programme-owner interface; null for a null handle.
kirvo::MeterCore* kmc_internal_meter_core(kmc* core) noexcept;
// Counts a programme-owner handle attached to (true) or detached from (false) the meter core.
void kmc_internal_observe(kmc* core, bool attach) noexcept;
} // namespace kirvo_por_internal
