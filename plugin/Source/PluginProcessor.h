#pragma once

#include "logic/processor/MeterProcessorState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

/// The meter plug-in's audio processor: one bus of up to 17 channels, inputs equal outputs, audio
/// passed through untouched. The metering itself lives in kirvo::plugin::MeterProcessorState; this
/// class adapts JUCE and the VST3 host to it.
class KirvoMeterProcessor : public juce::AudioProcessor, public juce::Timer, public juce::VST3ClientExtensions {
public:
    KirvoMeterProcessor();
    ~KirvoMeterProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    /// JUCE 7's VST3 wrapper finds the extensions by dynamic_cast; this names them for our code.
    juce::VST3ClientExtensions* getVST3ClientExtensions() { return this; }
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void setIHostApplication(Steinberg::FUnknown* host) override;
    void timerCallback() override;

    /// What the editor reads and sets.
    kirvo::plugin::MeterProcessorState& meter() noexcept { return state; }

private:
    /// Reads the project frame rate through the host's REAPER extension, if it has one.
    void serviceProjectClock();

    std::mutex hostMutex; ///< guards hostApplication; taken alone
    Steinberg::FUnknown* hostApplication = nullptr;
    /// Programmes of this track go under "plugin:" and a fresh UUID.
    kirvo::plugin::MeterProcessorState state{"plugin:" + juce::Uuid().toString().toStdString()};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KirvoMeterProcessor)
};
