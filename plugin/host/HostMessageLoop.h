#pragma once

namespace kirvo::host {

/// Runs the message loop for about `milliseconds` (at most a few more), dispatching each event as
/// it arrives. JUCE's runDispatchLoopUntil sleeps a millisecond whenever its queue is empty, so
/// every message posted from another thread (a plug-in's worker finishing, its web view's reader)
/// waited up to that long; a workstation's loop wakes on the event instead.
void runMessagesFor(int milliseconds);

} // namespace kirvo::host
