#pragma once

#include "common/HostPosition.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace kirvo::plugin {

/// What the play head reports for the current block; `position` false without a play head or a
/// position. A frame rate with base 0 counts as none.
HostPosition playHeadPosition(juce::AudioPlayHead* playHead);

} // namespace kirvo::plugin
