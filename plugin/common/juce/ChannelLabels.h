#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace kirvo::plugin {

/// One speaker label per channel of `set`, in the set's order ("L", "R", "C", "LFE", "Ls" …; "M"
/// for a lone centre; "Ch<n>" with the 1-based position for types without a label of their own).
std::vector<std::string> channelLabels(const juce::AudioChannelSet& set);

} // namespace kirvo::plugin
