#pragma once

#include "MeterStateXml.h"
#include "common/PluginLimits.h"
#include "common/juce/PassThroughProcessor.h"
#include "logic/processor/MeterProcessorState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <string>

/// The meter plug-in's audio processor: one bus of up to 17 channels, inputs equal outputs, audio
/// passed through untouched. The metering itself lives in kirvo::plugin::MeterProcessorState; this
/// class adapts JUCE and the VST3 host to it.
class KirvoMeterProcessor : public kirvo::plugin::PassThroughProcessor,
                            public juce::Timer,
                            public juce::VST3ClientExtensions {
public:
    KirvoMeterProcessor();
    ~KirvoMeterProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    /// JUCE 7's VST3 wrapper finds the extensions by dynamic_cast; this names them for our code.
    juce::VST3ClientExtensions* getVST3ClientExtensions() { return this; }
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void setIHostApplication(Steinberg::FUnknown* host) override;
    void timerCallback() override;

    /// The page's web storage as JSON (key to string); derives the free-running clock preference.
    void setStorageJson(const juce::String& json);
    juce::String storageJson() const;
    /// Sets the transport sync from a saved element's "transportSync" ("pause" when not readable).
    void restoreTransportSync(const juce::XmlElement& xml);
    /// The editor size saved with the project (at least 1000 by 620).
    std::pair<int, int> editorSize() const;
    void setEditorSize(int width, int height);
    bool freeRunClock() const noexcept { return freeRunClock_.load(std::memory_order_relaxed); }

    /// What the editor reads and sets.
    kirvo::plugin::MeterProcessorState& meter() noexcept { return state; }

private:
    void writeState(juce::MemoryBlock& out);
    void restoreContainer(const std::uint8_t* data, std::size_t size);
    void restorePlain(const void* data, std::size_t size);
    void restoreSettings(const kirvo::plugin::MeterStateFields& fields);

    /// Reads the project frame rate through the host's REAPER extension, if it has one.
    void serviceProjectClock();

    mutable std::mutex storageLock; ///< guards storage and the editor size; the editor takes it too
    juce::String storage;
    int editorWidth = kirvo::plugin::kEditorDefaultWidth;
    int editorHeight = kirvo::plugin::kEditorDefaultHeight;
    std::atomic<bool> freeRunClock_{false};
    std::mutex hostMutex; ///< guards hostApplication; taken alone
    Steinberg::FUnknown* hostApplication = nullptr;
    /// Programmes of this track go under "plugin:" and a fresh UUID.
    kirvo::plugin::MeterProcessorState state{"plugin:" + juce::Uuid().toString().toStdString()};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KirvoMeterProcessor)
};
