#pragma once

// Transport runs: the text form of per-frame transport states that travels beside
// an uploaded packet. Runs of equal states in frame order, joined by single commas:
// a letter "P" (playing, 2), "S" (stopped, 1) or "U" (unknown, 0) and the run's
// frame count in decimal, e.g. "S120,P904".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

class RerovevTransportRuns {
public:
    static constexpr int kMaxRuns = 64;
    static constexpr int kMaxFrames = 32768;
    static constexpr int kMaxDigits = 6;

    // The runs text of the states, or an empty text when frames is not positive or
    // differs from states.size(), when more than 64 runs would be needed, when every
    // state is unknown, or on allocation failure. States other than 1 and 2 are
    // written as unknown.
    static std::string encode(std::span<const std::uint8_t> states, int frames) noexcept;

    // True with one state byte per frame in states; false with states emptied when
    // frames is outside 1..32,768, the text is empty, a run has a letter other than
    // P/S/U, no digit, more than 6 digits or a count of 0, a comma is not followed by
    // a run, there are more than 64 runs, or the counts do not add up to frames.
    static bool decode(std::string_view text, int frames, std::vector<std::uint8_t>& states) noexcept;
};

} // namespace kirvo
