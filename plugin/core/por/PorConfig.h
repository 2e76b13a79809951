#pragma once

// Checks of a kirvo_por_config_v1 and its translation into an owner configuration.

#include "meter/MeterCore.h"
#include "owner/Config.h"
#include "por/kirvo_por.h"

#include <cstdint>

namespace kirvo::por {

/// The field checks before the meter core is looked at: 0, or kBadArgument for a reserved word,
/// source id, producer generation, sample rate, channel count, label, profile or apply-defaults
/// value that fails its rule.
std::int32_t checkConfigFields(const kirvo_por_config_v1& config) noexcept;

/// 0 when the record's sample rate (a NaN never matches) and channel count are the core's, else
/// kBadArgument.
std::int32_t checkConfigCore(const kirvo_por_config_v1& config, const MeterCore& core) noexcept;

/// Replaces the zeros among the capacities and worker values by their defaults when the record
/// asks for it (the profile is never touched), then checks every range: 0 or kRange.
std::int32_t settleConfigRanges(kirvo_por_config_v1& config) noexcept;

/// The owner configuration of a checked record: no callbacks, no clock history. Throws
/// std::bad_alloc.
owner::Config ownerConfig(const kirvo_por_config_v1& config);

} // namespace kirvo::por
