// Reader side of the native meter core: snapshots and history statistics.

#include "kmc/KmcCore.h"

#include <cstring>

using namespace kirvo;
using kirvo::nativecore::SlotFacts;
using kirvo::nativecore::SpinGuard;

namespace {

constexpr std::uint64_t kMinHopsForStatistics = 4;

// Takes answers off the projection; only the answer to the request in flight counts.
void collectAnswers(::kmc& core, const SlotFacts& facts) {
    kirvo::nativecore::HistoryProjection::Result result;
    while (core.history->pollResult(result)) {
        if (!core.pending || result.requestId != core.pendingRequestId) continue;
        core.pending = false;
        const auto& stats = result.statistics;
        if (core.pendingEpoch != facts.clockEpoch || core.pendingResetSerial != facts.resetSerial) continue;
        if (result.status != 0 || stats.epoch != facts.clockEpoch || !stats.integratedValid) continue;
        auto& cached = core.cachedStatistics;
        cached.generation = core.configurationGeneration;
        cached.epoch = facts.clockEpoch;
        cached.sequence = stats.sourceSequence;
        cached.reset_serial = facts.resetSerial;
        cached.capture_end = stats.sourceCaptureEnd;
        cached.integrated = static_cast<double>(stats.integrated);
        cached.lra = static_cast<double>(stats.lra);
        cached.lra_low = static_cast<double>(stats.lraLow);
        cached.lra_high = static_cast<double>(stats.lraHigh);
        cached.lra_valid = stats.lraValid ? 1 : 0;
        core.cacheValid = true;
    }
}

} // namespace

extern "C" int kmc_take_snapshot(kmc* core, char* dst, int capacity) {
    if (core == nullptr) return 0;
    SpinGuard slotGuard(core->slotLock);
    const std::int32_t ready = core->readySlot.exchange(-1);
    if (ready < 0) return 0;
    if (core->slotResetSerials[static_cast<std::size_t>(ready)] != core->resetRequests.load()) return 0;
    const std::string& json = core->jsonSlots[static_cast<std::size_t>(ready)];
    if (dst == nullptr || capacity < 0 || json.size() >= static_cast<std::size_t>(capacity)) return 0;
    std::memcpy(dst, json.data(), json.size());
    dst[json.size()] = '\0';
    return static_cast<int>(json.size());
}

extern "C" int kmc_read_history_statistics(kmc* core, kmc_history_statistics_v1* out) {
    if (core == nullptr || out == nullptr || !core->history) return 0;
    SlotFacts facts;
    {
        SpinGuard slotGuard(core->slotLock);
        if (core->newestSlot < 0) return 0;
        facts = core->slotFacts[static_cast<std::size_t>(core->newestSlot)];
    }
    if (facts.resetSerial != core->resetRequests.load() || facts.hops < kMinHopsForStatistics) return 0;

    try {
        collectAnswers(*core, facts);
    } catch (...) {
        return 0;
    }
    const auto& cached = core->cachedStatistics;
    const bool fresh = core->cacheValid && cached.epoch == facts.clockEpoch && cached.reset_serial == facts.resetSerial;
    if (!core->pending && (!fresh || cached.sequence < facts.hops)) {
        const std::uint64_t id = core->requestCounter + 1;
        core->requestCounter = id;
        if (core->history->submitStatistics(id, facts.clockEpoch) == kirvo::nativecore::HistoryProjection::kQueued) {
            core->pending = true;
            core->pendingRequestId = id;
            core->pendingEpoch = facts.clockEpoch;
            core->pendingResetSerial = facts.resetSerial;
        }
    }
    if (!fresh) return 0;
    if (cached.sequence > facts.hops || cached.capture_end > facts.captureEnd ||
        facts.resetSerial != core->resetRequests.load())
        return 0;
    *out = cached;
    return 1;
}

extern "C" int kmc_read_history_integrated(kmc* core, kmc_history_integrated_v1* out) {
    if (core == nullptr || out == nullptr) return 0;
    kmc_history_statistics_v1 full{};
    if (kmc_read_history_statistics(core, &full) != 1) return 0;
    out->generation = full.generation;
    out->epoch = full.epoch;
    out->sequence = full.sequence;
    out->reset_serial = full.reset_serial;
    out->capture_end = full.capture_end;
    out->integrated = full.integrated;
    return 1;
}
