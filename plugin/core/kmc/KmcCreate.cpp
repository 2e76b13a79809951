// Creation, configuration and destruction of the native meter core.

#include "json/SnapshotToJson.h"
#include "kmc/KmcCore.h"
#include "kmc/KmcLabels.h"
#include "limits/CoreLimits.h"
#include "meter/SpeakerLayout.h"

#include <cassert>
#include <cmath>
#include <new>
#include <optional>

namespace kirvo::nativecore {
namespace {

int snapshotIntervalFor(double rate) noexcept {
    return std::max(kMinSnapshotInterval, static_cast<int>(rate / 50.0 + 0.5));
}

// Values every new `kmc` starts with, before its first configuration. The JSON slots hold the
// longest text the measured channels can give, levels included (they may be switched on at any
// time), so publishing never grows a slot on the audio side.
std::unique_ptr<::kmc> newCore(double sampleRate, int measuredChannels) {
    auto core = std::make_unique<::kmc>();
    core->sampleRate = sampleRate;
    core->measuredChannels = measuredChannels;
    core->snapshotInterval = snapshotIntervalFor(sampleRate);
    const std::size_t slotBytes = std::max(kJsonReserveBytes, snapshotJsonCapacity(measuredChannels) + 1);
    for (auto& slot : core->jsonSlots) slot.reserve(slotBytes);
    return core;
}

// Builds, primes and installs the meter of a plain core for `labels`. The new
// meter core and its history projection are built before the process lock is
// taken, so that the audio side drops as few blocks as possible and a failed
// allocation leaves the previous ones in place. A label list the history cannot
// take (empty or repeated labels, more than 32 channels) leaves the core without
// history statistics; metering goes on.
bool configurePlain(::kmc& core, const std::vector<std::string>& labels) {
    const std::vector<double> weights = weightsFor(labels);
    auto meter = std::make_unique<MeterCore>(core.sampleRate, core.measuredChannels, &weights);
    std::unique_ptr<LevelBank> bank = core.levelsOn.load() ? makeLevelBank(core) : nullptr;
    // Declared after `meter`: the replaced projection is stopped before the meter core it observes goes.
    HistoryProjectionPtr history = makeHistoryProjection(*meter, labels);

    bool ok = true;
    {
        SpinGuard processGuard(core.processLock);
        meter->running = core.running.load();
        std::swap(core.meterCore, meter);
        std::swap(core.history, history);
        // A refused label list leaves the endpoint unconfigured; the feed then answers empty.
        core.endpoint.configure(labels, core.sampleRate);
        core.measurementPointers.assign(static_cast<std::size_t>(core.measuredChannels), nullptr);
        std::swap(core.levelBank, bank);
        core.framesSinceSnapshot = 0;
        try {
            core.meterCore->snapshot(core.snapshot);
        } catch (...) {
            ok = false;
        }
        try {
            finishConfiguration(core);
        } catch (...) {
            ok = false;
        }
    }
    // The old projection, level bank and meter core go here, outside the lock.
    return ok;
}

} // namespace

std::unique_ptr<LevelBank> makeLevelBank(const ::kmc& core) {
    auto bank = std::make_unique<LevelBank>(core.sampleRate, core.measuredChannels);
    bank->configure(core.levelOptions);
    return bank;
}

void finishConfiguration(::kmc& core) {
    core.newestSlot = -1;
    core.captureOrigin = core.meterCore->capturePosition;
    core.hopSamples = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(core.sampleRate / 10.0)));
    ++core.configurationGeneration;
    core.pending = false;
    core.cacheValid = false;
    if (core.levelBank) {
        core.levelBank->read(core.snapshot.lv);
        core.snapshot.hasLevels = true;
    }
}

} // namespace kirvo::nativecore

using namespace kirvo;
using namespace kirvo::nativecore;

extern "C" kmc* kmc_create(int channels, const char* labels, double sampleRate) {
    if (!limits::isSupportedSampleRate(sampleRate)) return nullptr;
    try {
        auto core = newCore(sampleRate, channels < 2 ? 1 : channels);
        core->capturedChannels = core->measuredChannels;
        if (!configurePlain(*core, fitLabels(labels, core->measuredChannels))) return nullptr;
        return core.release();
    } catch (...) {
        return nullptr;
    }
}

namespace {

bool indicesAccepted(const int* indices, int count, int captureChannels) noexcept {
    for (int i = 0; i < count; ++i) {
        if (indices[i] < 0 || indices[i] >= captureChannels) return false;
        for (int k = 0; k < i; ++k)
            if (indices[k] == indices[i]) return false;
    }
    return true;
}

} // namespace

extern "C" kmc* kmc_create_with_capture(int captureChannels, const char* captureLabels, const int* measurementIndices,
                                        int measurementChannels, const char* measurementLabels, double sampleRate) {
    if (!limits::isSupportedSampleRate(sampleRate)) return nullptr;
    if (captureChannels < 1 || captureChannels > limits::kMaxChannels) return nullptr;
    if (captureLabels == nullptr || measurementIndices == nullptr || measurementLabels == nullptr) return nullptr;
    if (measurementChannels < 1 || measurementChannels > captureChannels) return nullptr;
    try {
        const auto capture = parseLabels(captureLabels, captureChannels);
        const auto measured = parseLabels(measurementLabels, measurementChannels);
        if (!capture || !measured) return nullptr;
        if (!indicesAccepted(measurementIndices, measurementChannels, captureChannels)) return nullptr;

        auto core = newCore(sampleRate, measurementChannels);
        core->captureMode = true;
        core->capturedChannels = captureChannels;
        core->measurementIndices.assign(measurementIndices, measurementIndices + measurementChannels);
        core->measurementLabels = *measured;
        if (!core->endpoint.configure(*capture, sampleRate)) return nullptr;

        const std::vector<double> weights = weightsFor(core->measurementLabels);
        core->meterCore = std::make_unique<MeterCore>(sampleRate, measurementChannels, &weights);
        core->meterCore->running = core->running.load();
        core->measurementPointers.assign(static_cast<std::size_t>(measurementChannels), nullptr);
        core->capturePointers.assign(static_cast<std::size_t>(captureChannels), nullptr);
        if (core->levelsOn.load()) core->levelBank = makeLevelBank(*core);

        core->framesSinceSnapshot = 0;
        core->meterCore->snapshot(core->snapshot);
        core->history = makeHistoryProjection(*core->meterCore, core->measurementLabels);
        if (!core->history) return nullptr;
        finishConfiguration(*core);
        return core.release();
    } catch (...) {
        return nullptr;
    }
}

extern "C" void kmc_destroy(kmc* core) {
    if (core == nullptr) return;
    assert(core->observingHandles.load() == 0 && "kmc_destroy while a programme-owner handle observes it");
    core->endpoint.close();
    delete core; // members go in reverse order: the history before the meter core it observes
}

namespace {

// Capture core: everything new is built outside the locks, then swapped in.
void relabelCapture(::kmc& core, const char* labels) {
    auto parsed = parseLabels(labels, core.measuredChannels);
    if (!parsed) return;
    assert(core.observingHandles.load() == 0 && "relabel while a programme-owner handle observes the meter core");
    const std::vector<double> weights = weightsFor(*parsed);
    auto meter = std::make_unique<MeterCore>(core.sampleRate, core.measuredChannels, &weights);
    meter->running = core.running.load();
    std::unique_ptr<LevelBank> bank = core.levelsOn.load() ? makeLevelBank(core) : nullptr;
    Snapshot primed;
    meter->snapshot(primed);
    if (bank) bank->read(primed.lv); // sized here: the reading under the locks allocates nothing
    // Declared after `meter`: the replaced projection is stopped before the meter core it observes goes.
    HistoryProjectionPtr history = makeHistoryProjection(*meter, *parsed);
    if (core.history && !history) return;

    {
        SpinGuard processGuard(core.processLock);
        SpinGuard slotGuard(core.slotLock);
        core.measurementLabels.swap(*parsed);
        std::swap(core.meterCore, meter);
        std::swap(core.history, history);
        std::swap(core.levelBank, bank);
        std::swap(core.snapshot, primed);
        finishConfiguration(core);
        core.framesSinceSnapshot = 0;
        core.readySlot.store(-1);
    }
    // The old projection (stopped first), meter core, level bank and snapshot record go here, outside
    // the locks: the old meter core no longer sees audio, so stopping its projection cannot race the feeder.
}

} // namespace

extern "C" void kmc_set_labels(kmc* core, const char* labels) {
    if (core == nullptr) return;
    try {
        if (core->captureMode) {
            relabelCapture(*core, labels);
        } else {
            assert(core->observingHandles.load() == 0 &&
                   "kmc_set_labels while a programme-owner handle observes the meter core");
            configurePlain(*core, fitLabels(labels, core->measuredChannels));
        }
    } catch (...) {
        // Allocation failure before the swap: the core stays as it was.
    }
}

extern "C" void kmc_set_running(kmc* core, int running) {
    if (core != nullptr) core->running.exchange(running != 0);
}

extern "C" void kmc_reset(kmc* core) {
    if (core != nullptr) core->resetRequests.fetch_add(1);
}

extern "C" void kmc_mark_discontinuity(kmc* core) {
    if (core != nullptr) core->discontinuityRequest.store(true);
}

extern "C" void kmc_set_levels(kmc* core, int levelsOn, int aes17, double rmsWindowMs) {
    if (core == nullptr) return;
    try {
        core->levelOptions.rmsWindowMs = rmsWindowMs;
        core->levelOptions.aes17 = aes17 != 0;
        core->levelsOn.store(levelsOn != 0);
        std::unique_ptr<LevelBank> bank = levelsOn != 0 ? makeLevelBank(*core) : nullptr;
        LevelRead primedRead;
        if (bank) bank->read(primedRead); // sized here so the audio side never allocates
        SpinGuard processGuard(core->processLock);
        std::swap(core->levelBank, bank);
        if (core->levelBank) std::swap(core->snapshot.lv, primedRead);
    } catch (...) {
        // Allocation failure: the previous level bank stays.
    }
}

extern "C" int kmc_measurement_channels(kmc* core) {
    return core == nullptr ? 0 : core->measuredChannels;
}

kirvo::MeterCore* kirvo_por_internal::kmc_internal_meter_core(kmc* core) noexcept {
    return core == nullptr ? nullptr : core->meterCore.get();
}

void kirvo_por_internal::kmc_internal_observe(kmc* core, bool attach) noexcept {
    if (core == nullptr) return;
    if (attach)
        core->observingHandles.fetch_add(1);
    else
        core->observingHandles.fetch_sub(1);
}
