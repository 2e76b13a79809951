#include "por/PorConfig.h"

#include "limits/CoreLimits.h"
#include "limits/Utf8.h"
#include "por/PorStatus.h"
#include "programme/CapacityOptions.h"

#include <string_view>

namespace kirvo::por {
namespace {

std::string_view bytes(const std::uint8_t* data, std::uint32_t length) noexcept {
    return {reinterpret_cast<const char*>(data), length};
}

std::string_view label(const kirvo_por_config_v1& c, std::uint32_t i) noexcept {
    return bytes(c.labels[i], c.labelLengths[i]);
}

// Defaults and upper bounds of the sized fields (every lower bound is 1).
struct Limit {
    std::uint64_t defaultValue;
    std::uint64_t maximum;
};
inline constexpr Limit kPayload{kMaxPayloadBytes, kMaxPayloadBytes};
inline constexpr Limit kHops{36000, kMaxHopRows};
inline constexpr Limit kMappings{8192, kMaxMappingRows};
inline constexpr Limit kLosses{1024, kMaxLossRows};
inline constexpr Limit kBoundaries{1024, kMaxBoundaryRows};
inline constexpr Limit kSlots{16, 1024};
inline constexpr Limit kDrainQuota{256, 65536};
inline constexpr Limit kCmdQuota{8, 1024};
inline constexpr Limit kWaitMs{10, 1000};
inline constexpr Limit kFlushDeadlineMs{1000, 60000};

template <typename T>
bool settle(T& value, const Limit& limit, bool applyDefaults) noexcept {
    if (applyDefaults && value == 0) value = static_cast<T>(limit.defaultValue);
    return value >= 1 && value <= limit.maximum;
}

} // namespace

std::int32_t checkConfigFields(const kirvo_por_config_v1& c) noexcept {
    if (c.reserved0 != 0 || c.reserved1 != 0 || c.reserved2 != 0) return kBadArgument;
    if (c.sourceIdLength < 1 || c.sourceIdLength > limits::kMaxSourceIdBytes ||
        !limits::isWellFormedUtf8(bytes(c.sourceId, c.sourceIdLength)))
        return kBadArgument;
    if (c.producerGeneration == 0) return kBadArgument;
    if (!limits::isSupportedSampleRate(c.sampleRate)) return kBadArgument;
    if (c.channels < 1 || c.channels > static_cast<std::uint32_t>(limits::kMaxChannels)) return kBadArgument;
    for (std::uint32_t i = 0; i < c.channels; ++i) {
        if (c.labelLengths[i] < 1 || c.labelLengths[i] > limits::kMaxLabelBytes) return kBadArgument;
        if (!limits::isWellFormedUtf8(label(c, i))) return kBadArgument;
        for (std::uint32_t j = 0; j < i; ++j)
            if (label(c, i) == label(c, j)) return kBadArgument;
    }
    if (c.profile > owner::Config::Extended24h || c.applyDefaults > 1) return kBadArgument;
    return 0;
}

std::int32_t checkConfigCore(const kirvo_por_config_v1& c, const MeterCore& core) noexcept {
    // A NaN rate compares unequal to everything, so it never passes.
    if (!(core.sampleRate() == c.sampleRate)) return kBadArgument;
    if (core.channels() != static_cast<int>(c.channels)) return kBadArgument;
    return 0;
}

std::int32_t settleConfigRanges(kirvo_por_config_v1& c) noexcept {
    const bool d = c.applyDefaults == 1;
    const bool ok =
        settle(c.maxPayloadBytes, kPayload, d) && settle(c.maxHops, kHops, d) && settle(c.maxMappings, kMappings, d) &&
        settle(c.maxLosses, kLosses, d) && settle(c.maxBoundaries, kBoundaries, d) && settle(c.cmdSlots, kSlots, d) &&
        settle(c.resultSlots, kSlots, d) && settle(c.drainQuota, kDrainQuota, d) && settle(c.cmdQuota, kCmdQuota, d) &&
        settle(c.waitMs, kWaitMs, d) && settle(c.flushDeadlineMs, kFlushDeadlineMs, d);
    return ok ? 0 : kRange;
}

owner::Config ownerConfig(const kirvo_por_config_v1& c) {
    owner::Config out;
    out.envelope.sourceId = std::string(bytes(c.sourceId, c.sourceIdLength));
    out.envelope.producerGeneration = c.producerGeneration;
    out.envelope.sampleRate = c.sampleRate;
    out.envelope.channels = c.channels;
    out.envelope.measurementLabels.reserve(c.channels);
    for (std::uint32_t i = 0; i < c.channels; ++i) out.envelope.measurementLabels.emplace_back(label(c, i));
    out.capacity = CapacityOptions{c.maxHops, c.maxMappings, c.maxLosses, c.maxBoundaries, c.maxPayloadBytes};
    out.profile = c.profile == owner::Config::Extended24h ? owner::Config::Extended24h : owner::Config::Standard;
    out.drainQuota = c.drainQuota;
    out.cmdQuota = c.cmdQuota;
    out.waitMs = c.waitMs;
    out.cmdSlots = c.cmdSlots;
    out.resultSlots = c.resultSlots;
    out.flushDeadlineMs = c.flushDeadlineMs;
    return out;
}

} // namespace kirvo::por
