#pragma once
// What the Zadudiv publisher writes on the authority socket: the registration line, the slices of a
// PCM window and the "B" upload of one slice.

#include <cstdint>
#include <string>

#include "room/RerovevBroker.h"
#include "wire/AnalysisSnapshot.h"

namespace kirvo::rerovevPublisherWire {

/// Frames of one uploaded packet at most.
inline constexpr int kMaxPacketFrames = 8192;
/// Registered channel labels at most.
inline constexpr std::size_t kMaxRegisteredLabels = 16;

/// The rate printed with six decimals, locale-free ("48000.000000").
std::string rateText(double rate);
/** The rate the room holds after parsing `rateText`: packets carry this value, so the relay's exact
    comparison agrees with the registration. */
double registeredRate(double rate);

/** The registration line (without newline) of `source` with `word` ("R" or "U"); empty when the
    source cannot be published (rate outside 8,000..192,000 Hz, no or more than 16 labels, a tab,
    newline or carriage return in stem name, room id or a label, or a comma in a label). */
std::string registration(const RerovevBroker::Source& source, const std::string& word);

/** Puts `frames` frames of each channel of `window` from `offset`, and the per-frame transport states
    when the window has one per frame, into `out` (which may be `window` itself). */
void copyFrames(const AnalysisSnapshot& window, int offset, int frames, AnalysisSnapshot& out);

/** A slice of `frames` frames of `window` from `offset`, timed by `hostRun` (one of the window's host
    runs covering the slice) or by nothing. */
AnalysisSnapshot slice(const AnalysisSnapshot& window, int offset, int frames, const AnalysisHostRun* hostRun);

/// The optional fields a packet upload carries, as the service's capabilities allow.
struct UploadFields {
    bool transport = false;
    bool timecode = false;
    bool position = false;
    bool clockRuns = false;
    std::uint32_t rateWord = 0; ///< host timecode rate word when the packet has no timecode runs
    double editOrigin = 0.0;    ///< host edit origin in seconds, with `rateWord`
};

enum class UploadBuild {
    Ready,   ///< `bytes` holds the header line, the packet and the clock-run records
    Skip,    ///< the encoder refuses the snapshot: nothing to send, not an error
    Invalid, ///< the clock runs cannot be written: the upload fails
};

/// Builds the whole "B" upload of one snapshot of at most 8,192 frames.
UploadBuild buildUpload(const AnalysisSnapshot& packet, const UploadFields& fields, std::string& bytes);

/** Sends the "B" upload and reads its reply; true for a skipped snapshot and for the reply "OK",
    false for anything else. */
bool sendPacket(int fd, const AnalysisSnapshot& packet, const UploadFields& fields);

} // namespace kirvo::rerovevPublisherWire
