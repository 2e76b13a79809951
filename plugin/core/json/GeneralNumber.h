#pragma once

#include <cstddef>

namespace kirvo {

// printf's "%.<digits>g" of a finite v in the C locale, for digits 1 ... 17, computed exactly in
// 128-bit integers: v times a power of ten below 10^33 is split into its integer digits and an
// exact remainder, so rounding (half to even on an exact tie) and the trailing-zero and exponent
// rules give the same bytes as std::to_chars and printf, several times faster. Covers zero and
// every normal v whose scaled digits fit (about 1e-23 ... 1e+10 at ten digits); returns 0 for any
// other v, which the caller formats the general way. Writes at most 24 characters.
std::size_t formatGeneralScaled(double v, int digits, char* buf) noexcept;

} // namespace kirvo
