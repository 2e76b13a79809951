#pragma once

// Everything the meter page loads: embedded files, analysis packets, the legacy PCM view and the
// one-shot replies of room reads. Callable on any thread; the feed is read through `FeedRead`,
// which takes the processor's feed lock for one call.

#include "logic/editor/ReplySlots.h"
#include "wire/AnalysisSnapshot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kirvo::editor {

struct Resource {
    std::vector<std::uint8_t> bytes;
    const char* mimeType = "application/octet-stream";
};

// Fills `out` with the newest `frames` frames and `channels` with the feed's channel count; false
// while the feed is not configured or closed (nothing to serve).
using FeedRead = std::function<bool(int frames, AnalysisSnapshot& out, int& channels)>;

class ResourceProvider {
public:
    ResourceProvider(FeedRead feed, ReplySlots& replies) : feed_(std::move(feed)), replies_(replies) {}

    // `path` is what follows the resource root, from its "/" on. Nothing for unknown names and
    // spent replies; an unavailable feed still gives an (empty or silent) resource.
    std::optional<Resource> get(std::string_view path) const;

private:
    const AnalysisSnapshot* readFeed(int frames, AnalysisSnapshot& snapshot, int& channels) const;

    FeedRead feed_;
    ReplySlots& replies_;
};

} // namespace kirvo::editor
