#pragma once

#include <optional>
#include <string>

namespace kirvo {

/// A random (version 4) UUID from getrandom, in its 36-character upper-case form; nothing when
/// the system gives no random bytes.
std::optional<std::string> randomUuid();

} // namespace kirvo
