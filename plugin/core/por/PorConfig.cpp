/*
 * Vets a flat configuration record and turns it into an owner configuration. checkConfigFields
 * looks at the record alone, checkConfigCore compares it with the meter core, and
 * settleConfigRanges fills in zeros and tests bounds, changing the record in place. ownerConfig
 * tests nothing itself: it trusts the lengths and channel count it reads and copies the numbers as
 * they stand, so it belongs after the checks.
 */
#include "por/PorConfig.h"

#include "limits/CoreLimits.h"
#include "limits/Utf8.h"
#include "owner/ByteBudget.h"
#include "por/PorStatus.h"
#include "programme/CapacityOptions.h"

#include <string_view>

namespace kirvo::por {
namespace {

// The view borrows the record's bytes and needs no terminator, so the length must already be known
// to fit the array.
std::string_view bytes(const std::uint8_t* data, std::uint32_t length) noexcept {
    return {reinterpret_cast<const char*>(data), length};
}

std::string_view label(const kirvo_por_config_v1& c, std::uint32_t i) noexcept {
    return bytes(c.labels[i], c.labelLengths[i]);
}

// Defaults (the Standard profile's capacities and the owner's own worker values) and upper bounds
// of the sized fields; every lower bound is 1.
struct Limit {
    std::uint64_t defaultValue;
    std::uint64_t maximum;
};
// Must stay above the limits built from it, because objects in one source file are initialised in
// order of definition.
const owner::Config kOwnerDefaults{};
inline constexpr Limit kPayload{kMaxPayloadBytes, kMaxPayloadBytes};
inline constexpr Limit kHops{owner::kStandardCapacity.hops, kMaxHopRows};
inline constexpr Limit kMappings{owner::kStandardCapacity.mappings, kMaxMappingRows};
inline constexpr Limit kLosses{owner::kStandardCapacity.losses, kMaxLossRows};
inline constexpr Limit kBoundaries{owner::kStandardCapacity.boundaries, kMaxBoundaryRows};
const Limit kCmdSlots{kOwnerDefaults.cmdSlots, 1024};
const Limit kResultSlots{kOwnerDefaults.resultSlots, 1024};
const Limit kDrainQuota{kOwnerDefaults.drainQuota, 65536};
const Limit kCmdQuota{kOwnerDefaults.cmdQuota, 1024};
const Limit kWaitMs{kOwnerDefaults.waitMs, 1000};
const Limit kFlushDeadlineMs{kOwnerDefaults.flushDeadlineMs, 60000};

template <typename T>
bool settle(T& value, const Limit& limit, bool applyDefaults) noexcept {
    // Only a zero is replaced. With defaults off it stays zero and fails the lower bound; a
    // cmdSlots of 1025 fails in both modes, since its maximum is 1024.
    if (applyDefaults && value == 0) value = static_cast<T>(limit.defaultValue);
    return value >= 1 && value <= limit.maximum;
}

} // namespace

std::int32_t checkConfigFields(const kirvo_por_config_v1& c) noexcept {
    if (c.reserved0 != 0 || c.reserved1 != 0 || c.reserved2 != 0) return kBadArgument;
    // The length is tested before the text, so the UTF-8 check never sees a view longer than the
    // limit.
    if (c.sourceIdLength < 1 || c.sourceIdLength > limits::kMaxSourceIdBytes ||
        !limits::isWellFormedUtf8(bytes(c.sourceId, c.sourceIdLength)))
        return kBadArgument;
    if (c.producerGeneration == 0) return kBadArgument;
    if (!limits::isSupportedSampleRate(c.sampleRate)) return kBadArgument;
    if (c.channels < 1 || c.channels > static_cast<std::uint32_t>(limits::kMaxChannels)) return kBadArgument;
    // The channel count was bounded just above, which keeps the index within the label arrays.
    // Entries past the channel count are not looked at.
    for (std::uint32_t i = 0; i < c.channels; ++i) {
        if (c.labelLengths[i] < 1 || c.labelLengths[i] > limits::kMaxLabelBytes) return kBadArgument;
        if (!limits::isWellFormedUtf8(label(c, i))) return kBadArgument;
        // Labels must differ within the record. Comparing with earlier ones covers each pair once:
        // three channels give 1-0, 2-0 and 2-1, and the earlier label has already passed its
        // length test.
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
    // The chain stops at the first field out of range, so after kRange some zeros may be replaced
    // and later ones not.
    const bool ok = settle(c.maxPayloadBytes, kPayload, d) && settle(c.maxHops, kHops, d) &&
                    settle(c.maxMappings, kMappings, d) && settle(c.maxLosses, kLosses, d) &&
                    settle(c.maxBoundaries, kBoundaries, d) && settle(c.cmdSlots, kCmdSlots, d) &&
                    settle(c.resultSlots, kResultSlots, d) && settle(c.drainQuota, kDrainQuota, d) &&
                    settle(c.cmdQuota, kCmdQuota, d) && settle(c.waitMs, kWaitMs, d) &&
                    settle(c.flushDeadlineMs, kFlushDeadlineMs, d);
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
    // Positional order matters here: the payload limit goes last, although the range check handles
    // it first.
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
