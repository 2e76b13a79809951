/*
 * Stores planar frames in a ring and copies them in and out by absolute frame number. position_
 * maps a frame to its slot, and stretches_ splits a run where the ring wraps. The reading and
 * writing methods run their copies through that split, samples channel by channel and transport
 * bytes once per frame.
 */
#include "room/FrameRing.h"

#include <algorithm>

#include "room/SharedPcmDetail.h"

namespace kirvo {

// Capacity is at least 1 so the modulo in position_ cannot divide by zero; a default-constructed
// ring has capacity 0 and must be replaced before frames are used.
FrameRing::FrameRing(std::int32_t channels, std::int32_t capacity, bool zeroed)
    : channels_(std::max(channels, 0)), capacity_(std::max(capacity, 1)) {
    const std::size_t samples = static_cast<std::size_t>(channels_) * static_cast<std::size_t>(capacity_);
    if (zeroed) {
        samples_ = std::make_unique<float[]>(samples);
        transport_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity_));
    } else {
        samples_ = std::make_unique_for_overwrite<float[]>(samples);
        transport_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity_));
    }
}

std::size_t FrameRing::position_(std::int64_t frame) const {
    // The remainder takes the sign of the frame, so negative ones are shifted up: frame -1 in a
    // ring of 10 lands at 9.
    const std::int64_t remainder = frame % capacity_;
    return static_cast<std::size_t>(remainder < 0 ? remainder + capacity_ : remainder);
}

template <typename Fn>
void FrameRing::stretches_(std::int64_t first, std::size_t count, Fn fn) const {
    // In a ring of 10, five frames from frame 8 become fn(8, 0, 2) and fn(0, 2, 3). A count above
    // the capacity would push the second stretch past the end.
    const std::size_t start = position_(first);
    const std::size_t beforeSeam = std::min(count, static_cast<std::size_t>(capacity_) - start);
    fn(start, std::size_t{0}, beforeSeam);
    if (beforeSeam < count) fn(std::size_t{0}, beforeSeam, count - beforeSeam);
}

void FrameRing::write(std::int64_t first, const float* planar, std::size_t stride, std::size_t count,
                      const std::uint8_t* transport) {
    const auto capacity = static_cast<std::size_t>(capacity_);
    stretches_(first, count, [&](std::size_t at, std::size_t from, std::size_t n) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c)
            std::copy_n(planar + c * stride + from, n, samples_.get() + c * capacity + at);
        // Without a list, zeros must replace the bytes of older frames in these slots, or they
        // would be read as belonging to the new ones.
        if (transport != nullptr)
            std::copy_n(transport + from, n, transport_.get() + at);
        else
            std::fill_n(transport_.get() + at, n, std::uint8_t{0});
    });
}

void FrameRing::clearTransport(std::int64_t first, std::size_t count) {
    stretches_(first, count, [&](std::size_t at, std::size_t, std::size_t n) {
        std::fill_n(transport_.get() + at, n, std::uint8_t{0});
    });
}

void FrameRing::read(std::int64_t first, std::size_t count, float* planar, std::uint8_t* transport) const {
    const auto capacity = static_cast<std::size_t>(capacity_);
    stretches_(first, count, [&](std::size_t at, std::size_t to, std::size_t n) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c)
            std::copy_n(samples_.get() + c * capacity + at, n, planar + c * count + to);
    });
    if (transport != nullptr) readTransport(first, count, transport);
}

void FrameRing::readTransport(std::int64_t first, std::size_t count, std::uint8_t* transport) const {
    stretches_(first, count, [&](std::size_t at, std::size_t to, std::size_t n) {
        std::copy_n(transport_.get() + at, n, transport + to);
    });
}

// Sums into the caller's buffer, which must already hold channels_ x count values.
void FrameRing::addTo(std::int64_t first, std::size_t count, float* planar) const {
    const auto capacity = static_cast<std::size_t>(capacity_);
    stretches_(first, count, [&](std::size_t at, std::size_t to, std::size_t n) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c)
            sharedpcm::addFloats(samples_.get() + c * capacity + at, planar + c * count + to, n);
    });
}

} // namespace kirvo
