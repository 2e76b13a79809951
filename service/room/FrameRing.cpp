#include "room/FrameRing.h"

#include <algorithm>

#include "room/SharedPcmDetail.h"

namespace kirvo {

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
    const std::int64_t remainder = frame % capacity_;
    return static_cast<std::size_t>(remainder < 0 ? remainder + capacity_ : remainder);
}

void FrameRing::write(std::int64_t first, const float* planar, std::size_t stride, std::size_t count,
                      const std::uint8_t* transport) {
    const auto capacity = static_cast<std::size_t>(capacity_);
    const std::size_t start = position_(first);
    const std::size_t beforeSeam = std::min(count, capacity - start);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
        const float* from = planar + c * stride;
        float* ring = samples_.get() + c * capacity;
        std::copy_n(from, beforeSeam, ring + start);
        std::copy_n(from + beforeSeam, count - beforeSeam, ring);
    }
    if (transport == nullptr) return clearTransport(first, count);
    std::copy_n(transport, beforeSeam, transport_.get() + start);
    std::copy_n(transport + beforeSeam, count - beforeSeam, transport_.get());
}

void FrameRing::clearTransport(std::int64_t first, std::size_t count) {
    const std::size_t start = position_(first);
    const std::size_t beforeSeam = std::min(count, static_cast<std::size_t>(capacity_) - start);
    std::fill_n(transport_.get() + start, beforeSeam, std::uint8_t{0});
    std::fill_n(transport_.get(), count - beforeSeam, std::uint8_t{0});
}

void FrameRing::read(std::int64_t first, std::size_t count, float* planar, std::uint8_t* transport) const {
    const auto capacity = static_cast<std::size_t>(capacity_);
    const std::size_t start = position_(first);
    const std::size_t beforeSeam = std::min(count, capacity - start);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
        const float* ring = samples_.get() + c * capacity;
        float* out = planar + c * count;
        std::copy_n(ring + start, beforeSeam, out);
        std::copy_n(ring, count - beforeSeam, out + beforeSeam);
    }
    if (transport != nullptr) readTransport(first, count, transport);
}

void FrameRing::readTransport(std::int64_t first, std::size_t count, std::uint8_t* transport) const {
    const std::size_t start = position_(first);
    const std::size_t beforeSeam = std::min(count, static_cast<std::size_t>(capacity_) - start);
    std::copy_n(transport_.get() + start, beforeSeam, transport);
    std::copy_n(transport_.get(), count - beforeSeam, transport + beforeSeam);
}

void FrameRing::addTo(std::int64_t first, std::size_t count, float* planar) const {
    const auto capacity = static_cast<std::size_t>(capacity_);
    const std::size_t start = position_(first);
    const std::size_t beforeSeam = std::min(count, capacity - start);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
        const float* ring = samples_.get() + c * capacity;
        float* out = planar + c * count;
        sharedpcm::addFloats(ring + start, out, beforeSeam);
        sharedpcm::addFloats(ring, out + beforeSeam, count - beforeSeam);
    }
}

} // namespace kirvo
