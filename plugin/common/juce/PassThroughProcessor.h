#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kirvo::plugin {

/// What both plug-ins answer the host alike: one stereo bus "Input" and "Output" to start with,
/// audio passed through with no tail, no MIDI, one nameless program and an editor.
class PassThroughProcessor : public juce::AudioProcessor {
public:
    PassThroughProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true)) {}

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

protected:
    /// One bus of 1 to `maxChannels` channels, the output equal to the input.
    static bool equalBusOfAtMost(const BusesLayout& layouts, int maxChannels) {
        const auto& input = layouts.getMainInputChannelSet();
        return input.size() >= 1 && layouts.getMainOutputChannelSet() == input && input.size() <= maxChannels;
    }
};

} // namespace kirvo::plugin
