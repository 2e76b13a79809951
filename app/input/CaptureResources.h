#pragma once

// The buffers one running capture renders into: `channels` mono float blocks of `maxFrames`
// samples and a scratch array of pointers handed to the meter core. The capture gate publishes
// them to the capture thread, so they must outlive every thread that may still be inside:
// dropping the object frees nothing, only release() does (the teardown's clear stage, or a
// capture whose gate refused to open).

#include <cstdint>
#include <memory>

namespace kirvo {

class CaptureResources {
public:
    /// Allocates everything at once. Nothing when channels is outside 0..32, maxFrames is not
    /// above 0 or does not fit a 32-bit byte size (maxFrames × 4), or memory ran out (then
    /// nothing stays allocated). 0 channels give an empty list.
    static std::shared_ptr<CaptureResources> create(std::int64_t channels, std::int64_t maxFrames) noexcept;

    CaptureResources(const CaptureResources&) = delete;
    CaptureResources& operator=(const CaptureResources&) = delete;
    ~CaptureResources() = default; // frees nothing on purpose

    std::int64_t channels() const noexcept { return channels_; }
    std::int64_t maxFrames() const noexcept { return maxFrames_; }
    /// channels() buffers of maxFrames() floats; null after release.
    float** list() const noexcept { return list_; }
    /// channels() pointers, zero-filled at creation; null after release.
    const float** ptrs() const noexcept { return ptrs_; }
    bool released() const noexcept { return released_; }

    /// Frees every buffer, then the list, then the pointer array; a second call does nothing.
    void release() noexcept;

private:
    CaptureResources() = default;

    std::int64_t channels_ = 0;
    std::int64_t maxFrames_ = 0;
    float** list_ = nullptr;
    const float** ptrs_ = nullptr;
    bool released_ = false;
};

} // namespace kirvo
