#pragma once
// The texts of the Zadudiv editor that follow from the processor's state: status, stream format and
// the room master's programme loudness. Locale-free: hosts may set any C locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo::rerovev {

struct StatusLine {
    std::string text;
    bool standby = false; ///< drawn in the warning colour
};

StatusLine statusLine(bool registered, bool standby, bool active);

/// "NO HOST STREAM" without channels, else e.g. "2 CH  ·  48000 Hz".
std::string formatLine(int channels, double sampleRate);

/// The two programme lines: integrated, range and true peak; momentary, short-term, time and flags.
struct ProgrammeLines {
    std::string values;
    std::string live;
};

/// The lines of the room's newest "M" reply for the instance `sourceId`; "NO MEASUREMENT" and an
/// empty live line unless the reply is an object of this source that is measured.
ProgrammeLines programmeLines(std::string_view programmeJson, std::string_view sourceId);

/// Whether bus-format item `format` (0 host layout … 7) is offered at `channels` channels.
bool busFormatOffered(std::int32_t format, int channels);

/// The bus-format box shows at 8, 10, 12 and 14 channels; the input order at 12.
bool busFormatBoxShown(int channels);
bool inputOrderShown(int channels);

} // namespace kirvo::rerovev
