#pragma once

// The "snapshot" event's record: the core's meter JSON of a snapshot, one writer for the
// application and the plug-in, without its "plainRms" member (the plug-in sends plain RMS as its
// own event).

#include "meter/Snapshot.h"

#include <string>

namespace kirvo::editor {

// Writes the record into `out`, replacing its content; its capacity is reused.
void snapshotPayloadJson(const Snapshot& snapshot, std::string& out);

} // namespace kirvo::editor
