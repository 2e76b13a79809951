/*
 * Gathers hold times per name in a fixed array, so recording allocates no memory. With
 * KIRVO_MUTEX_HOLD_TIMING defined, a guard sets the calling thread's current name and
 * recordServiceHold books the time under it, so the record must be made before that guard ends.
 * Without the macro the service report is an empty string.
 */
#include "warden/HoldTiming.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace kirvo {

HoldTable::Site* HoldTable::find_(std::string_view site) noexcept {
    // Cut before the lookup, so a long name finds the entry stored under its first 23 bytes.
    site = site.substr(0, maxNameBytes);
    const auto lookup = [this](std::string_view name) -> Site* {
        for (std::size_t i = 0; i < used_; ++i)
            if (name == sites_[i].name) return &sites_[i];
        return nullptr;
    };
    if (Site* s = lookup(site)) return s;
    // With 63 sites used, a new name turns into "other", which takes the 64th slot unless it
    // already has one.
    if (used_ + 1 >= maxSites) { // the last slot is kept for "other"
        site = "other";
        if (Site* s = lookup(site)) return s;
    }
    Site& s = sites_[used_++];
    // Zeroing leaves a null after the copied name and wipes figures that clear() left in the slot.
    s = Site{};
    std::memcpy(s.name, site.data(), site.size());
    return &s;
}

void HoldTable::record(std::string_view site, std::int64_t ns) noexcept {
    Site* s = find_(site);
    ++s->count;
    s->totalNs += ns;
    s->maxNs = std::max(s->maxNs, ns);
    if (ns >= slowNs) ++s->slow;
}

std::string HoldTable::report() const {
    std::array<const Site*, maxSites> order{};
    for (std::size_t i = 0; i < used_; ++i) order[i] = &sites_[i];
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(used_),
              [](const Site* a, const Site* b) { return a->maxNs > b->maxNs; });
    std::string out;
    for (std::size_t i = 0; i < used_; ++i) {
        const Site& s = *order[i];
        char line[128];
        std::snprintf(line, sizeof line, "KIRVO-HOLD\t%s\t%llu\t%.1f\t%.1f\t%llu\n", s.name,
                      static_cast<unsigned long long>(s.count), s.maxNs / 1e3,
                      s.count ? static_cast<double>(s.totalNs) / static_cast<double>(s.count) / 1e3 : 0.0,
                      static_cast<unsigned long long>(s.slow));
        out += line;
    }
    return out;
}

#ifdef KIRVO_MUTEX_HOLD_TIMING
namespace {
thread_local std::string_view currentSite = "other";
HoldTable table;
} // namespace

// Only a view is kept, so the name's characters must outlive the guard; nested guards restore the
// outer name.
HoldSite::HoldSite(std::string_view name) noexcept : previous_(currentSite) {
    currentSite = name;
}
HoldSite::~HoldSite() {
    currentSite = previous_;
}

HoldTable& serviceHoldTable() noexcept {
    return table;
}
void recordServiceHold(std::int64_t ns) noexcept {
    table.record(currentSite, ns);
}
std::string serviceHoldReport() {
    return table.report();
}
#else
std::string serviceHoldReport() {
    return {};
}
#endif

} // namespace kirvo
