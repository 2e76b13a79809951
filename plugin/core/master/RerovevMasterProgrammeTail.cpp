/*
 * Checks that a checkpoint's embedded segment image belongs to the checkpoint around it. The image
 * is decoded, its envelope compared with the newest archived segment, and its clock history
 * examined for the current epoch. The decoded segment is then handed over or dropped.
 */
#include "master/RerovevMasterProgrammeRecords.h"

#include "codec/ProgrammeSessionCodec.h"

#include <memory>

namespace kirvo {

bool RerovevMasterProgrammeRecords::validCheckpointTail(
    const Checkpoint& checkpoint, std::unique_ptr<owner::StoppedProgrammeSegment>* decodedTail) noexcept {
    if (checkpoint.tail.empty() || checkpoint.archive.empty()) return false;
    const ArchivedSegment& newest = checkpoint.archive.back();
    // Keeps the generation's cast to unsigned below from wrapping a negative number.
    if (newest.generation < 1) return false;

    std::unique_ptr<owner::StoppedProgrammeSegment> segment;
    if (ProgrammeSessionCodec::decode(checkpoint.tail.data(), checkpoint.tail.size(), segment) !=
        ProgrammeSessionCodec::kDecodeOk) {
        return false;
    }
    if (segment == nullptr || segment->empty() || segment->clockHistory == nullptr) return false;

    // The tail continues the newest archived segment's measurement.
    const SourceEnvelope& envelope = segment->ingester->envelope();
    if (envelope.sampleRate != newest.sampleRate || envelope.measurementLabels != newest.labels ||
        envelope.producerGeneration != static_cast<std::uint64_t>(newest.generation)) {
        return false;
    }

    const owner::ClockHistory& history = *segment->clockHistory;
    std::uint64_t epoch = 0;
    // Fills `epoch`, which both history lookups below depend on.
    if (!history.currentClockEpoch(epoch)) return false;
    const owner::ReplayedHistory* tracked = nullptr;
    if (history.trackedHistory(epoch, tracked) != 0 || tracked == nullptr) return false;
    // Only a heal in force with its window may have cropped or edited the clock history.
    if (tracked->cropActive && !(checkpoint.healClockEdited && checkpoint.hasHealWindow)) return false;
    std::uint64_t selectionRevision = 0;
    if (history.editedBase(epoch, selectionRevision) != nullptr && !checkpoint.healClockEdited) return false;
    // Ownership moves only after every check has passed, so a refused tail leaves the caller's
    // pointer as it was.
    if (decodedTail) *decodedTail = std::move(segment);
    return true;
}

} // namespace kirvo
