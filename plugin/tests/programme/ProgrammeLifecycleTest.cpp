#include "logic/processor/MeterProcessorState.h"

#include <gtest/gtest.h>

namespace kirvo::plugin {
namespace {
TEST(ProgrammeLifecycle, Placeholder) {}
} // namespace
} // namespace kirvo::plugin
