/*
 * Converts per-frame transport states to run-length text and back. encode merges neighbouring
 * equal states and gives up with an empty text, while decode appends each run to the caller's
 * vector and empties it on failure. decode accepts more than encode writes: neighbouring runs of
 * the same letter, leading zeros and an all-unknown text.
 */
#include "wire/RerovevTransportRuns.h"

#include <charconv>
#include <new>

namespace kirvo {
namespace {

char letterOf(std::uint8_t state) noexcept {
    return state == 2 ? 'P' : state == 1 ? 'S' : 'U';
}

// Folding other values to 0 before comparing lets the states 0, 7, 9 form one run, U3, instead of
// three.
std::uint8_t normalised(std::uint8_t state) noexcept {
    return state == 1 || state == 2 ? state : 0;
}

} // namespace

std::string RerovevTransportRuns::encode(std::span<const std::uint8_t> states, int frames) noexcept {
    if (frames <= 0 || static_cast<std::size_t>(frames) != states.size()) return {};
    bool anyKnown = false;
    for (std::uint8_t s : states) anyKnown = anyKnown || normalised(s) != 0;
    if (!anyKnown) return {};
    try {
        std::string text;
        int runs = 0;
        std::size_t i = 0;
        while (i < states.size()) {
            const std::uint8_t state = normalised(states[i]);
            std::size_t j = i + 1;
            while (j < states.size() && normalised(states[j]) == state) ++j;
            // Text built so far is dropped, since a partial one would not cover the frames.
            if (++runs > kMaxRuns) return {};
            if (runs > 1) text.push_back(',');
            text.push_back(letterOf(state));
            char digits[24];
            // to_chars adds no terminator, so the append below relies on the returned end pointer.
            const auto result = std::to_chars(digits, digits + sizeof digits, j - i);
            text.append(digits, result.ptr);
            i = j;
        }
        return text;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool RerovevTransportRuns::decode(std::string_view text, int frames, std::vector<std::uint8_t>& states) noexcept {
    states.clear();
    if (frames < 1 || frames > kMaxFrames || text.empty()) return false;
    try {
        states.reserve(static_cast<std::size_t>(frames));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::size_t pos = 0;
    int runs = 0;
    while (true) {
        if (pos >= text.size()) break; // only reached after a comma: caught below
        std::uint8_t state = 0;
        switch (text[pos]) {
        case 'P': state = 2; break;
        case 'S': state = 1; break;
        case 'U': state = 0; break;
        default: states.clear(); return false;
        }
        ++pos;
        std::size_t digitsEnd = pos;
        while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9') ++digitsEnd;
        const std::size_t numDigits = digitsEnd - pos;
        // Six digits give at most 999,999, so the conversion below cannot overflow its 32 bits.
        if (numDigits < 1 || numDigits > static_cast<std::size_t>(kMaxDigits) || ++runs > kMaxRuns) {
            states.clear();
            return false;
        }
        std::uint32_t count = 0;
        std::from_chars(text.data() + pos, text.data() + digitsEnd, count);
        // states never holds more than frames entries, so the subtraction cannot wrap. For 1024
        // frames, "S120,P904" leaves 904 for the second run; P905 is refused.
        if (count < 1 || count > static_cast<std::uint32_t>(frames) - states.size()) {
            states.clear();
            return false;
        }
        // The earlier reserve covers this insert, so it does not allocate outside the try block.
        states.insert(states.end(), count, state);
        pos = digitsEnd;
        if (pos == text.size()) break;
        if (text[pos] != ',' || pos + 1 == text.size()) {
            states.clear();
            return false;
        }
        ++pos;
    }
    // Runs cannot exceed the frames by now, but they can fall short.
    if (states.size() != static_cast<std::size_t>(frames)) {
        states.clear();
        return false;
    }
    return true;
}

} // namespace kirvo
