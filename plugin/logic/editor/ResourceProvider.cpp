/*
 * Resolves a path to bytes by classifying it and then taking a one-shot reply, building a resource
 * from the feed or looking up an embedded file.
 */
#include "logic/editor/ResourceProvider.h"

#include "logic/editor/FeedResources.h"
#include "logic/editor/ResourceRules.h"
#include "logic/webfiles/EmbeddedWebFiles.h"

#include <algorithm>

namespace kirvo::editor {

const AnalysisSnapshot* ResourceProvider::readFeed(int frames, AnalysisSnapshot& snapshot, int& channels) const {
    channels = 0;
    // The result points into the caller's snapshot and lives no longer than it. An unset feed
    // function counts as unavailable.
    return feed_ && feed_(frames, snapshot, channels) ? &snapshot : nullptr;
}

std::optional<Resource> ResourceProvider::get(std::string_view path) const {
    const auto request = classifyResource(path);
    AnalysisSnapshot snapshot;
    int channels = 0;
    switch (request.kind) {
    case ResourceKind::ReplySlot: {
        auto bytes = replies_.take(request.name, ReplySlots::Clock::now());
        if (!bytes) return std::nullopt;
        return Resource{std::move(*bytes)};
    }
    case ResourceKind::AnalysisPacket: {
        const int frames = resourceFrames(request.name, "analysis-");
        // The read must come before the capacity is computed, because it fills in `channels`.
        const auto* s = readFeed(frames, snapshot, channels);
        return Resource{analysisPacketBody(s, analysisPacketCapacity(channels, frames))};
    }
    case ResourceKind::LegacyPcm: {
        const int frames = resourceFrames(request.name, "audio-");
        // Left and right need kLegacyStereoFrames samples even when fewer mono frames are
        // requested.
        const auto* s = readFeed(std::max(frames, kLegacyStereoFrames), snapshot, channels);
        return Resource{legacyPcmBytes(legacyPcmView(s, frames))};
    }
    case ResourceKind::Embedded:
        break;
    }
    const auto file = findEmbeddedWebFile(request.name);
    if (!file) return std::nullopt;
    return Resource{{file->bytes.begin(), file->bytes.end()}, mimeTypeFor(request.name)};
}

} // namespace kirvo::editor
