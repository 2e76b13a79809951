#pragma once

#include "meter/MeterCore.h"

namespace kirvo::owner {

/// One 100 ms capture-clock hop as the meter core reports it to its clock observer.
using ClockHop = kirvo::MeterCore::ClockHop;

} // namespace kirvo::owner
