#pragma once

// Value forms shared by the reply objects: 64-bit values as decimal texts, flagged doubles as a
// number only when flagged and finite (the key stays, with null).

#include "json/JsonValue.h"
#include "logic/replies/ProgrammeFields.h"

#include <cmath>
#include <cstdint>

namespace kirvo {

inline JsonValue signedDecimal(std::int64_t value) {
    return JsonValue(programmeWireInt64(value));
}

inline JsonValue flaggedNumber(bool flag, double value) {
    return flag && std::isfinite(value) ? JsonValue(value) : JsonValue();
}

inline JsonValue finiteOrNull(double value) {
    return flaggedNumber(true, value);
}

} // namespace kirvo
