#pragma once

// The validator lives with the core's shared limits; programme code keeps its short name.
#include "limits/Utf8.h"

namespace kirvo {
using limits::isWellFormedUtf8;
} // namespace kirvo
