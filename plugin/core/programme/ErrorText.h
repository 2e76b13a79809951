#pragma once

#include <string>

namespace kirvo {

/// Writes `text` into `error` when the caller asked for it (non-null). A factory reports its failure
/// through this and must not throw on the way: should the copy fail, the text is lost and the
/// failure itself still reaches the caller through the factory's answer.
inline void writeErrorText(std::string* error, const char* text) noexcept {
    if (error == nullptr) return;
    try {
        *error = text;
    } catch (...) {}
}

} // namespace kirvo
