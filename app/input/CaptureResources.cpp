/*
 * Allocates the full set of sample buffers for one capture in a single step and frees them in one
 * explicit call. A set that could not be completed goes through the same release and comes back as
 * null.
 */
#include "input/CaptureResources.h"

#include "limits/CoreLimits.h"

#include <limits>
#include <new>

namespace kirvo {

std::shared_ptr<CaptureResources> CaptureResources::create(std::int64_t channels, std::int64_t maxFrames) noexcept {
    if (channels < 0 || channels > limits::kMaxChannels) return nullptr;
    // 4294967295 / 4 is 1073741823, so that count passes here and one more is refused.
    if (maxFrames <= 0 || maxFrames > std::int64_t{std::numeric_limits<std::uint32_t>::max() / 4}) return nullptr;
    // The gate carries maxFrames as a signed 32-bit count.
    if (maxFrames > std::numeric_limits<std::int32_t>::max()) return nullptr;

    std::shared_ptr<CaptureResources> res(new (std::nothrow) CaptureResources());
    if (!res) return nullptr;
    const auto count = static_cast<std::size_t>(channels);
    res->channels_ = channels;
    res->maxFrames_ = maxFrames;
    // The braces zero both arrays, so release() can walk a half-filled list: delete[] on its null
    // entries does nothing. The extra slot keeps the arrays non-empty for 0 channels.
    res->list_ = new (std::nothrow) float* [count + 1] {};
    res->ptrs_ = new (std::nothrow) const float* [count + 1] {};
    if (res->list_ == nullptr || res->ptrs_ == nullptr) {
        res->release();
        return nullptr;
    }
    for (std::size_t i = 0; i < count; ++i) {
        res->list_[i] = new (std::nothrow) float[static_cast<std::size_t>(maxFrames)]{};
        if (res->list_[i] == nullptr) {
            res->release();
            return nullptr;
        }
    }
    return res;
}

void CaptureResources::release() noexcept {
    if (released_) return;
    if (list_ != nullptr) {
        for (std::int64_t i = 0; i < channels_; ++i) delete[] list_[i];
        delete[] list_;
    }
    delete[] ptrs_;
    list_ = nullptr;
    ptrs_ = nullptr;
    released_ = true;
}

} // namespace kirvo
