#include "kmc/KmcHistoryProjection.h"

#include <new>

namespace kirvo::nativecore {

namespace {

// The projection answers statistics only, which come from the clock history's
// tracked history and raw accumulator: its programme rings stay empty, so one
// row each is enough, and one request is in flight at a time.
owner::Config projectionConfig(const MeterCore& core, const std::vector<std::string>& labels) {
    owner::Config config;
    config.envelope.sourceId = "native-input-clock";
    config.envelope.producerGeneration = kProjectionGeneration;
    config.envelope.sampleRate = core.sampleRate();
    config.envelope.channels = static_cast<std::uint32_t>(core.channels());
    config.envelope.measurementLabels = labels;
    config.capacity = CapacityOptions{1, 1, 1, 1, kMaxPayloadBytes};
    config.profile = owner::Config::Standard;
    config.drainQuota = 256;
    config.cmdQuota = 8;
    config.waitMs = 10;
    config.cmdSlots = 1;
    config.resultSlots = 1;
    config.flushDeadlineMs = 1000;
    config.clockHistory = false; // the clock projection keeps its own clock history
    return config;
}

} // namespace

void ProjectionStopper::operator()(owner::ProgrammeOwner* projection) const noexcept {
    if (projection == nullptr) return;
    try {
        projection->stop();
    } catch (...) {
        // stop itself never fails; only handing out its report could, and nothing reads it
    }
    delete projection;
}

HistoryProjectionPtr makeHistoryProjection(MeterCore& core, const std::vector<std::string>& labels) noexcept {
    try {
        HistoryProjectionPtr projection(
            owner::ProgrammeOwner::makeClockProjection(core, projectionConfig(core, labels)).release());
        if (!projection) return nullptr;
        if (projection->start().code != 0) return nullptr; // a failed start has detached everything
        return projection;
    } catch (...) {
        return nullptr;
    }
}

} // namespace kirvo::nativecore
