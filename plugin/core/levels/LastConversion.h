#pragma once

#include <bit>
#include <cstdint>

namespace kirvo {

// One conversion (a log10 to decibels) and the input it last saw. Publishing reads held maxima
// that mostly stay put between publishes; those skip the log10 and give the same result, since
// the input is compared bit for bit.
template <double (*Convert)(double) noexcept>
class LastConversion {
public:
    double operator()(double input) noexcept {
        const auto bits = std::bit_cast<std::uint64_t>(input);
        if (bits != inputBits_) {
            inputBits_ = bits;
            result_ = Convert(input);
        }
        return result_;
    }

private:
    std::uint64_t inputBits_ = std::bit_cast<std::uint64_t>(0.0);
    double result_ = Convert(0.0);
};

} // namespace kirvo
