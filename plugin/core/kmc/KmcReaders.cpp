// Reader side of the native meter core: snapshots and history statistics.

#include "kmc/KmcCore.h"

#include <cstring>

using namespace kirvo;
using kirvo::nativecore::SlotFacts;
using kirvo::nativecore::SpinGuard;

namespace {

constexpr std::uint64_t kMinHopsForStatistics = 4;

// Takes every waiting answer off the projection without blocking. Only the answer
// to the request in flight counts, and it is cached only when it still belongs to
// the newest snapshot's clock epoch and reset serial.
void collectAnswers(::kmc& core, const SlotFacts& facts) {
    owner::OwnedResult result;
    while (core.history->pollResult(result)) {
        if (!core.pending || result.requestId != core.pendingRequestId) continue;
        core.pending = false;
        if (core.pendingEpoch != facts.clockEpoch || core.pendingResetSerial != facts.resetSerial) continue;
        if (result.status != owner::kResultOk || result.statisticsStatus != owner::statistics_status::kOk ||
            !result.statistics)
            continue;
        const auto& stats = result.statistics->statistics;
        if (stats.epoch != facts.clockEpoch || !stats.integratedValid) continue;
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

// Asks the projection for the statistics of `facts`' clock epoch; a refused submit
// (busy, ring full) leaves nothing pending and is tried again on the next read.
void requestStatistics(::kmc& core, const SlotFacts& facts) {
    const std::uint64_t id = core.requestCounter + 1;
    core.requestCounter = id;
    owner::Command command;
    command.type = owner::kCommandHistoryStatistics;
    command.count = 1;
    command.selectionRevision = 1; // a clock projection never edits its selection
    command.requestId = id;
    command.expectedGeneration = kirvo::nativecore::kProjectionGeneration;
    command.clockEpoch = facts.clockEpoch;
    command.radarSeconds = 60;
    if (core.history->submit(command) != owner::kSubmitQueued) return;
    core.pending = true;
    core.pendingRequestId = id;
    core.pendingEpoch = facts.clockEpoch;
    core.pendingResetSerial = facts.resetSerial;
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
        try {
            requestStatistics(*core, facts);
        } catch (...) {
            // nothing pending: the next read asks again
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
