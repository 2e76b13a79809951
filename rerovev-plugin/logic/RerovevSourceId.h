#pragma once

#include <string>

namespace kirvo::rerovev {

/// "rerovev:" and the 32 lower-case hexadecimal digits of a random version 4 UUID; empty when the
/// kernel gives no randomness.
std::string newSourceId();

} // namespace kirvo::rerovev
