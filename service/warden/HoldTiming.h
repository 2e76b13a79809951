#pragma once
// Where the service mutex is held longest, for load runs. The table is plain code; the hooks that
// feed it (the holder's name per thread, one record per unlock) exist only in builds configured
// with -DKIRVO_MUTEX_HOLD_TIMING=ON, never in the shipped program, where `HoldSite` is empty.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo {

/** Hold figures per holder name. Not thread-safe: the service records only while it holds the
    mutex being timed, and reports after every connection thread has ended. */
class HoldTable {
public:
    static constexpr std::size_t maxSites = 64;
    static constexpr std::size_t maxNameBytes = 23;   ///< longer names are cut
    static constexpr std::int64_t slowNs = 2'000'000; ///< holds counted as slow from here

    /** Adds one hold of `ns` by `site`; a site beyond `maxSites` counts as "other". */
    void record(std::string_view site, std::int64_t ns) noexcept;
    /** One line per site, longest first: "KIRVO-HOLD\t<site>\t<count>\t<max us>\t<mean us>\t<slow>\n".
        Empty when nothing was recorded. */
    std::string report() const;
    void clear() noexcept { used_ = 0; }

private:
    struct Site {
        char name[maxNameBytes + 1] = {};
        std::uint64_t count = 0;
        std::uint64_t slow = 0;
        std::int64_t maxNs = 0;
        std::int64_t totalNs = 0;
    };
    Site* find_(std::string_view site) noexcept;
    Site sites_[maxSites];
    std::size_t used_ = 0;
};

#ifdef KIRVO_MUTEX_HOLD_TIMING
/** Names what this thread does while it holds the mutex, until the guard ends. */
class HoldSite {
public:
    explicit HoldSite(std::string_view name) noexcept;
    ~HoldSite();
    HoldSite(const HoldSite&) = delete;
    HoldSite& operator=(const HoldSite&) = delete;

private:
    std::string_view previous_;
};
/** The one table the service's mutex feeds, and the record made at each unlock. */
HoldTable& serviceHoldTable() noexcept;
void recordServiceHold(std::int64_t ns) noexcept;
#else
class HoldSite {
public:
    explicit HoldSite(std::string_view) noexcept {}
};
#endif

/** The service's hold lines for its stderr at exit; empty in builds without hold timing. */
std::string serviceHoldReport();

} // namespace kirvo
