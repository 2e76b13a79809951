#pragma once
// A room publisher tool's side of bus-format changes: the layout it reports after each heartbeat
// ("FORMATSTATE") and the room's layout requests, applied the way the Zadudiv processor applies
// them: only for the current layout generation, relabelling the bus to the requested row, which
// starts a new feed generation.

#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo::tools {

class FeedLayout {
public:
    /// What a FORMATSTATE reply did to the feed.
    enum class Step {
        unchanged,  ///< nothing to apply, or a request settled without a new layout
        relabelled, ///< a request was applied: new labels, next feed generation
        broken,     ///< a reply the publisher does not accept: the exchange is over
    };

    /// A layout of `channels` host channels (8, 10 or 14; others cannot be changed by the room).
    FeedLayout(std::string sourceId, int channels, std::string hostLabels);

    static bool offered(int channels);

    /// The "FORMATSTATE" line (with its newline) for feed generation `generation`.
    std::string report(std::uint32_t generation) const;
    /// Takes the reply to `report(generation)`.
    Step take(std::string_view reply, std::uint32_t generation);

    /// The labels of the current layout, joined by ",".
    const std::string& labels() const { return labels_; }
    int format() const { return format_; }

private:
    std::string sourceId_;
    int channels_;
    std::string hostLabels_;
    std::string labels_;
    int format_ = 0;
    std::uint64_t lastRequest_ = 0;
    // The acknowledgement of the last request handled, repeated in every later report.
    std::uint64_t appliedRequest_ = 0;
    int result_ = 0;
    std::string epoch_ = "-";
};

} // namespace kirvo::tools
