/*
 * Gathers the held segments of one source in a map keyed by generation, which removes duplicates
 * and sorts them oldest first. The map feeds the chain check and the limit selection, and the
 * segments from the selected index on are encoded in that order. Whatever is lost on the way
 * lowers `complete` or raises `dropped`.
 */
#include "logic/state/DawSave.h"

#include "codec/ProgrammeSessionCodec.h"
#include "logic/state/DawIdentity.h"

#include <iterator>
#include <map>

namespace kirvo::plugin::state {

SavedHistory collectSavedHistory(const ProgrammeArchive& archive, const std::string& sourceId,
                                 const owner::StoppedProgrammeSegment* liveCopy, std::uint64_t nextGeneration,
                                 bool complete, bool dropped) {
    // Holds bare pointers, so the archive and the live copy must stay unchanged until the images
    // are written.
    std::map<std::uint64_t, const owner::StoppedProgrammeSegment*> byGeneration;
    const auto offer = [&](const owner::StoppedProgrammeSegment& segment) {
        const std::string* source = segmentSourceId(segment);
        if (segment.empty() || source == nullptr || *source != sourceId) return;
        byGeneration[segmentGeneration(segment)] = &segment;
    };
    for (const ProgrammeArchiveRecord& record : archive)
        if (record.held()) offer(*record.segment);
    // Offered last, so the live copy replaces an archive record of the same generation.
    if (liveCopy != nullptr) offer(*liveCopy);

    std::vector<std::uint64_t> generations;
    std::vector<SavedSegmentInfo> infos;
    for (const auto& [generation, segment] : byGeneration) {
        generations.push_back(generation);
        infos.push_back({generation, segment->ingester->state().retainedProgrammeSeconds});
    }
    SavedHistory history;
    // The chain is checked on all collected generations, before the selection cuts any off.
    history.complete = complete && generationChainComplete(generations, nextGeneration, dropped);
    history.dropped = dropped;
    const std::size_t first = selectSavedSegments(infos, history.dropped);

    auto it = byGeneration.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(first));
    for (; it != byGeneration.end(); ++it) {
        const owner::StoppedProgrammeSegment& segment = *it->second;
        Bytes image;
        if (ProgrammeSessionCodec::encode(segment, image) != ProgrammeSessionCodec::kEncodeOk) {
            // A segment that cannot be encoded is skipped; the later ones are still saved.
            history.complete = false;
            continue;
        }
        // The first journal mark means older spans were let go; either means spans were lost.
        if (segment.journal.spansEvicted()) history.dropped = true;
        if (!segment.journal.complete()) history.complete = false;
        history.images.push_back(std::move(image));
    }
    return history;
}

} // namespace kirvo::plugin::state
