/*
 * Maps the three mode texts to values and back through the same constants, so a text that parses
 * is returned unchanged by text().
 */
#include "wire/RerovevTransportSync.h"

namespace kirvo {

bool RerovevTransportSync::parse(std::string_view text, Mode& mode) noexcept {
    if (text == kContinuous) {
        mode = Mode::Continuous;
    } else if (text == kPause) {
        mode = Mode::Pause;
    } else if (text == kPauseReset) {
        mode = Mode::PauseReset;
    } else {
        return false;
    }
    return true;
}

std::string_view RerovevTransportSync::text(Mode mode) noexcept {
    switch (mode) {
    case Mode::Continuous: return kContinuous;
    case Mode::PauseReset: return kPauseReset;
    // Shares the final return with values outside the enumeration.
    case Mode::Pause: break;
    }
    return kPause;
}

} // namespace kirvo
