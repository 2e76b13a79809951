// Planar PCM frames and their transport bytes in a ring addressed by absolute frame number: frame f
// lives at position f mod capacity. The owner keeps track of which frames are valid; the ring only
// copies, touching exactly the frames asked for (at most one wrap per channel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kirvo {

class FrameRing {
public:
    FrameRing() = default;
    /// Storage for `channels` x `capacity` samples and `capacity` transport bytes. With `zeroed`
    /// false the storage is left uninitialised: only frames written are ever read.
    FrameRing(std::int32_t channels, std::int32_t capacity, bool zeroed);

    std::int32_t channels() const { return channels_; }
    std::int32_t capacity() const { return capacity_; }

    /// Writes `count` frames (at most `capacity`) starting at frame `first`. `planar` holds the
    /// channels one after another, each `stride` samples apart; `transport` is one byte per frame,
    /// or null to store unknown (0).
    void write(std::int64_t first, const float* planar, std::size_t stride, std::size_t count,
               const std::uint8_t* transport);
    /// Stores unknown (0) transport for `count` frames from frame `first`.
    void clearTransport(std::int64_t first, std::size_t count);

    /// Copies `count` frames from frame `first` into `planar` (channels one after another, `count`
    /// apart) and, unless null, their transport bytes into `transport`.
    void read(std::int64_t first, std::size_t count, float* planar, std::uint8_t* transport) const;

    /// Copies the transport bytes of `count` frames from frame `first` into `transport`.
    void readTransport(std::int64_t first, std::size_t count, std::uint8_t* transport) const;
    /// Adds `count` frames from frame `first` to `planar` (channels one after another, `count` apart).
    void addTo(std::int64_t first, std::size_t count, float* planar) const;

private:
    std::size_t position_(std::int64_t frame) const;
    /// Calls fn(ring position, offset in the caller's frames, frame count) for the one or two
    /// stretches that `count` frames from `first` occupy (two when they cross the ring's end).
    template <typename Fn>
    void stretches_(std::int64_t first, std::size_t count, Fn fn) const;

    std::int32_t channels_ = 0;
    std::int32_t capacity_ = 0;
    std::unique_ptr<float[]> samples_;          // channels_ rings of capacity_ frames, one after another
    std::unique_ptr<std::uint8_t[]> transport_; // capacity_ bytes
};

} // namespace kirvo
