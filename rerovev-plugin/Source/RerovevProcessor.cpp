/*
 * Joins the instance to the broker and the room, captures its input audio and answers the room's
 * layout requests. Audio blocks are bracketed by enter and leave on active_ and inUse_ instead of
 * taking configMutex_, while configuration and teardown hold that mutex and call deactivate first.
 * The timer feeds the project clock to the audio side through projectFrameRate_. On destruction
 * the publisher and the broker slot are given up before the capture is closed.
 */
#include "RerovevProcessor.h"

#include "RerovevEditor.h"

#include "common/juce/PlayHeadPosition.h"
#include "common/juce/ReaperProjectClock.h"
#include "logic/RerovevBlockTiming.h"
#include "logic/RerovevCapture.h"
#include "logic/RerovevSourceId.h"

#include <new>
#include <system_error>
#include <utility>

namespace {

kirvo::RerovevBroker& broker() {
    return kirvo::RerovevBroker::instance();
}

} // namespace

KirvoRerovevProcessor::KirvoRerovevProcessor(std::string directory)
    : sourceId_(kirvo::rerovev::newSourceId()), directory_(std::move(directory)) {
    // The broker receives the addresses of capture_ and active_, so the slot must be detached
    // before these members are destroyed. An empty id is not offered to it.
    registered_ = !sourceId_.empty() && broker().attach(sourceId_, &capture_, &active_);
    if (registered_) {
        kirvo::RerovevRoomServer::instance().ensureStarted(directory_);
        try {
            publisher_ = std::make_unique<kirvo::RerovevAuthorityPublisher>(sourceId_, directory_);
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {}
        // Without its publisher the instance never reaches the room: it shows as not registered.
        if (publisher_ == nullptr) {
            broker().detach(sourceId_);
            registered_ = false;
        }
    }
    startTimer(kTimerMs);
}

KirvoRerovevProcessor::~KirvoRerovevProcessor() {
    stopTimer();
    setHost_(nullptr);
    const std::lock_guard config(configMutex_);
    kirvo::rerovev::deactivate(active_, inUse_);
    // The publisher reads the broker slot: it stops before the slot goes.
    publisher_.reset();
    if (registered_) broker().detach(sourceId_);
    kirvo::rerovev::closeCapture(capture_);
}

const juce::String KirvoRerovevProcessor::getName() const {
    return "KIRVO Zadudiv";
}

void KirvoRerovevProcessor::prepareToPlay(double sampleRate, int) {
    const std::lock_guard config(configMutex_);
    configureLocked_(sampleRate, getChannelLayoutOfBus(true, 0));
}

void KirvoRerovevProcessor::releaseResources() {
    const std::lock_guard config(configMutex_);
    kirvo::rerovev::deactivate(active_, inUse_);
    // The election runs again now, so a stopped instance stops counting as active at once.
    if (registered_) broker().roleStatus(sourceId_);
}

void KirvoRerovevProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    juce::ScopedNoDenormals noDenormals;
    if (isNonRealtime()) return;
    // A successful enter needs its leave: past this line no path may return early, which is why an
    // unsuitable channel count skips the capture instead.
    if (!kirvo::rerovev::enter(active_, inUse_)) return;
    const int channels = std::min(buffer.getNumChannels(), getTotalNumInputChannels());
    if (channels >= 1 && channels <= kMaxCaptureChannels) {
        for (int c = 0; c < channels; ++c) channelPointers_[static_cast<std::size_t>(c)] = buffer.getReadPointer(c);
        projectFrameRate_.take();
        const auto timing =
            kirvo::rerovev::blockTiming(kirvo::plugin::playHeadPosition(getPlayHead()), projectFrameRate_.readSlot());
        if (publisher_ != nullptr) {
            publisher_->hostRateWord.store(timing.timecode.frameRateWord, std::memory_order_relaxed);
            publisher_->hostEditOrigin.store(timing.timecode.editOriginSeconds, std::memory_order_relaxed);
        }
        kirvo::rerovev::captureBlock(capture_, channelPointers_.data(), channels, buffer.getNumSamples(), timing);
    }
    kirvo::rerovev::leave(inUse_);
}

juce::AudioProcessorEditor* KirvoRerovevProcessor::createEditor() {
    return new KirvoRerovevEditor(*this);
}

void KirvoRerovevProcessor::setIHostApplication(Steinberg::FUnknown* host) {
    setHost_(host);
}

void KirvoRerovevProcessor::setHost_(Steinberg::FUnknown* host) {
    // The new host gains its reference before the old one loses its own, so setting the same host
    // again cannot drop its last reference.
    if (host != nullptr) host->addRef();
    Steinberg::FUnknown* old = nullptr;
    {
        const std::lock_guard lock(hostMutex_);
        old = std::exchange(hostApplication_, host);
        // An empty reading replaces the old host's clock until the timer publishes the next one.
        projectFrameRate_.publish(kirvo::plugin::ProjectClockReading{});
    }
    // Released outside the lock, so host code does not run under hostMutex_ here.
    if (old != nullptr) old->release();
}

void KirvoRerovevProcessor::timerCallback() {
    applyRoomLayoutRequest_();
    serviceProjectClock_();
}

void KirvoRerovevProcessor::applyRoomLayoutRequest_() {
    if (publisher_ == nullptr) return;
    const auto request = publisher_->takeLayoutRequest();
    if (!request) return;
    // The range is checked before the cast. A request for format 9 gets the answer 2, refused,
    // while a format that holds afterwards gets 1.
    const bool applied =
        request->busFormat <= 7 && changeBusFormat(static_cast<std::int32_t>(request->busFormat), request->generation);
    publisher_->storeLayoutResult(request->requestId, applied ? 1 : 2, request->epoch);
}

void KirvoRerovevProcessor::serviceProjectClock_() {
    // Held during the read, so setHost_ cannot release the host object meanwhile.
    const std::lock_guard lock(hostMutex_);
    projectFrameRate_.publish(kirvo::plugin::readReaperProjectClock(hostApplication_));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new KirvoRerovevProcessor();
}
