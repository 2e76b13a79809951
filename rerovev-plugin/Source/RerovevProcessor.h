#pragma once
// The Zadudiv plug-in's audio processor: one instance is one source of the local room. It captures
// its main input bus with the host's position, transport, clock and timecode into its
// `AnalysisCapture`, which the process's broker, the instance's authority publisher and the
// process's loopback room server read. Audio passes through untouched.

#include "common/ProjectClock.h"
#include "common/TripleBuffer.h"
#include "common/juce/PassThroughProcessor.h"
#include "logic/RerovevLabels.h"
#include "room/AnalysisCapture.h"
#include "room/RerovevAuthorityPublisher.h"
#include "room/RerovevBroker.h"
#include "room/RerovevRoomServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class KirvoRerovevProcessor : public kirvo::plugin::PassThroughProcessor,
                              public juce::Timer,
                              public juce::VST3ClientExtensions {
public:
    using InputOrder = kirvo::rerovev::InputOrder;

    /// The editor's view of the processor.
    struct Settings {
        std::int32_t role = 0;
        juce::String stemName;
        std::int32_t busFormat = 0;
        double sampleRate = 0.0;
        juce::StringArray labels;
        bool active = false;
        bool registered = false;
        std::int32_t effectiveRole = 1;
        bool standby = false;
        bool authorityMaster = false;
        std::int32_t resetResult = 0; ///< 0 none or pending, 1 room reset sent, -1 failed
        juce::String programmeJson;
        std::int32_t inputOrder = 0;
    };

    static constexpr int kTimerMs = 20;
    static constexpr int kMaxChannels = 16;
    static constexpr int kMaxCaptureChannels = 32;

    /// The room directory is "/tmp/kirvo-connect-<uid>"; tests pass their own.
    explicit KirvoRerovevProcessor(std::string directory = kirvo::RerovevRoomServer::privateDirectory());
    ~KirvoRerovevProcessor() override;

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

    /// Labels of `set` under a bus format and input order.
    static juce::StringArray labelsFor(const juce::AudioChannelSet& set, kirvo::InputBusFormat format,
                                       InputOrder order);
    /// Applies a bus format chosen in the editor (generation 0) or asked by the room (its layout
    /// generation); true when it holds afterwards.
    bool changeBusFormat(std::int32_t format, std::uint32_t generation);
    Settings settings();
    /// Renames a Stem; false for an invalid name, a Master or a broker refusal.
    bool setStemName(const juce::String& name);
    static bool validStemName(const juce::String& name);
    /// The built-in stem names of the editor's list.
    static const juce::StringArray& presetStemNames();
    /// The editor's role choice (0 Master, 1 Stem); false when the broker refuses it.
    bool changeRole(std::int32_t role);
    /// The editor's input order; false when the broker refuses the labels it gives.
    bool changeInputOrder(InputOrder order);

    const std::string& sourceId() const noexcept { return sourceId_; }
    /// The instance's publisher, or null (not registered); for the editor and tests.
    kirvo::RerovevAuthorityPublisher* publisher() const noexcept { return publisher_.get(); }

private:
    /// Configures the capture for a rate and the main input set; the caller holds `configMutex_`.
    void configureLocked_(double sampleRate, const juce::AudioChannelSet& set);
    void applyRoomLayoutRequest_();
    void serviceProjectClock_();
    void setHost_(Steinberg::FUnknown* host);

    std::mutex hostMutex_; ///< guards hostApplication_ and the writer side of projectFrameRate_
    Steinberg::FUnknown* hostApplication_ = nullptr;
    kirvo::plugin::TripleBuffer<kirvo::plugin::ProjectClockReading> projectFrameRate_;

    std::mutex configMutex_; ///< guards the configuration below and the capture's configuration
    std::int32_t role_ = 0;
    juce::String stemName_ = "Stem 1";
    kirvo::InputBusFormat busFormat_ = 0;
    std::array<kirvo::InputBusFormat, 4> busFormatByCount_{};
    InputOrder inputOrder_ = kirvo::rerovev::kHostOrder;
    double sampleRate_ = 0.0;
    juce::StringArray labels_;
    std::atomic<bool> active_{false};
    std::atomic<int> inUse_{0};
    std::array<const float*, kMaxCaptureChannels> channelPointers_{};
    kirvo::AnalysisCapture capture_;
    std::string sourceId_;
    bool registered_ = false;
    std::unique_ptr<kirvo::RerovevAuthorityPublisher> publisher_;

    const std::string directory_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KirvoRerovevProcessor)
};
