#pragma once

// The events the editor's timer sends besides "snapshot" and "layout". Each writer replaces the
// content of `out` and reuses its capacity; 64-bit values go as decimal texts.

#include "logic/processor/MeterProcessorState.h"

#include <string>

namespace kirvo::editor {

// {"mode": "continuous" | "pause" | "pause-reset", "held"}.
void transportSyncJson(RerovevTransportSync::Mode mode, bool held, std::string& out);

// {sourceId, archiveEpoch, liveGeneration}.
void programmeSourceJson(const plugin::ProgrammeArchiveIdentity& identity, std::string& out);

// One block's transport step with the programme identity it belongs to.
void programmeTransportJson(const plugin::MeterTransportStep& step, const plugin::ProgrammeArchiveIdentity& identity,
                            std::string& out);

// The running programme's newest plain RMS; "valid" only for a recorded, finite reading above
// kPlainRmsPresentAboveDb, and "db" null unless valid.
void capturePlainRmsJson(const plugin::PlainRmsReading& reading, const plugin::ProgrammeArchiveIdentity& identity,
                         std::string& out);

} // namespace kirvo::editor
