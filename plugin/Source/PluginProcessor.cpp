#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "common/PluginLimits.h"

KirvoMeterProcessor::KirvoMeterProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)) {}

KirvoMeterProcessor::~KirvoMeterProcessor() = default;

const juce::String KirvoMeterProcessor::getName() const {
    return "KIRVO Meter";
}

void KirvoMeterProcessor::prepareToPlay(double, int) {}

void KirvoMeterProcessor::releaseResources() {}

void KirvoMeterProcessor::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) {
    juce::ScopedNoDenormals noDenormals;
    // The meter never writes into the host's buffer: output is input.
}

juce::AudioProcessorEditor* KirvoMeterProcessor::createEditor() {
    return new KirvoMeterEditor(*this);
}

void KirvoMeterProcessor::getStateInformation(juce::MemoryBlock&) {}

void KirvoMeterProcessor::setStateInformation(const void*, int) {}

bool KirvoMeterProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto& input = layouts.getMainInputChannelSet();
    return input.size() >= 1 && layouts.getMainOutputChannelSet() == input &&
           input.size() <= kirvo::plugin::kMaxMeterChannels;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new KirvoMeterProcessor();
}
