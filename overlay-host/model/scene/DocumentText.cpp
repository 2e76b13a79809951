#include "model/scene/DocumentText.h"

#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kirvo::overlay {

namespace {

// Large documents are written page by page as their chunks arrive, so with small pages a 32 MiB
// text takes 8,192 page faults, several times the cost of decoding it. Asking for huge pages over
// the space turns those into a few dozen; where the system has none the request changes nothing.
constexpr std::size_t kHugePageBytes = 2u << 20;

void preferHugePages([[maybe_unused]] char* bytes, [[maybe_unused]] std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < 2 * kHugePageBytes) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

} // namespace

DocumentText::DocumentText(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {
    preferHugePages(bytes_.get(), capacity_);
}

DocumentText DocumentText::copyOf(std::string_view text) {
    DocumentText copy(text.size());
    if (!text.empty()) std::memcpy(copy.bytes_.get(), text.data(), text.size());
    copy.size_ = text.size();
    return copy;
}

std::span<std::uint8_t> DocumentText::room(std::size_t n) noexcept {
    if (n > capacity_ - size_) return {};
    return {reinterpret_cast<std::uint8_t*>(bytes_.get()) + size_, n};
}

} // namespace kirvo::overlay
