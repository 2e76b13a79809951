#pragma once
// Fresh random numbers from the kernel for the service's seeds.

#include <cstdint>

namespace kirvo::platform {

/** A 63-bit non-negative value from two 32-bit draws: the first fills bits 31 to 62, the low 31
    bits of the second fill bits 0 to 30. */
std::uint64_t helperSessionSeed();

/** A 31-bit non-negative value. */
std::int32_t random31();

} // namespace kirvo::platform
