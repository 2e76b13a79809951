#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "common/PluginLimits.h"
#include "common/juce/ChannelLabels.h"
#include "common/juce/ReaperProjectClock.h"

namespace {

constexpr int kTimerMs = 20;

kirvo::plugin::HostPosition hostPosition(juce::AudioPlayHead* playHead) {
    kirvo::plugin::HostPosition out;
    if (playHead == nullptr) return out;
    const auto position = playHead->getPosition();
    if (!position.hasValue()) return out;
    out.position = true;
    if (const auto seconds = position->getTimeInSeconds()) {
        out.hasSeconds = true;
        out.seconds = *seconds;
    }
    if (const auto samples = position->getTimeInSamples()) {
        out.hasSample = true;
        out.sample = *samples;
    }
    out.playing = position->getIsPlaying();
    if (const auto rate = position->getFrameRate(); rate.hasValue() && rate->getBaseRate() > 0) {
        out.frameRateBase = static_cast<std::uint32_t>(rate->getBaseRate());
        out.frameRatePulldown = rate->isPullDown();
        out.frameRateDrop = rate->isDrop();
    }
    if (const auto origin = position->getEditOriginTime()) {
        out.hasEditOrigin = true;
        out.editOriginSeconds = *origin;
    }
    return out;
}

} // namespace

KirvoMeterProcessor::KirvoMeterProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)) {
    startTimer(kTimerMs);
}

KirvoMeterProcessor::~KirvoMeterProcessor() {
    stopTimer();
    setIHostApplication(nullptr);
}

const juce::String KirvoMeterProcessor::getName() const {
    return "KIRVO Meter";
}

void KirvoMeterProcessor::prepareToPlay(double sampleRate, int) {
    state.prepare(sampleRate, kirvo::plugin::channelLabels(getChannelLayoutOfBus(true, 0)));
}

void KirvoMeterProcessor::releaseResources() {
    state.release();
}

void KirvoMeterProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    juce::ScopedNoDenormals noDenormals;
    // Reads only: the meter never writes into the host's buffer.
    const int channels = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
    state.process(buffer.getArrayOfReadPointers(), channels, buffer.getNumSamples(), hostPosition(getPlayHead()));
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

void KirvoMeterProcessor::setIHostApplication(Steinberg::FUnknown* host) {
    if (host != nullptr) host->addRef();
    Steinberg::FUnknown* old = nullptr;
    {
        std::lock_guard lock(hostMutex);
        old = std::exchange(hostApplication, host);
        state.publishProjectClock({});
    }
    if (old != nullptr) old->release();
}

void KirvoMeterProcessor::serviceProjectClock() {
    std::lock_guard lock(hostMutex);
    state.publishProjectClock(kirvo::plugin::readReaperProjectClock(hostApplication));
}

void KirvoMeterProcessor::timerCallback() {
    serviceProjectClock();
    state.timerTick();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new KirvoMeterProcessor();
}
