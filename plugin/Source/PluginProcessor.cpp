/*
 * Adapts JUCE and the VST3 host to the metering state object. The audio callback passes on blocks
 * with the play head position, while a timer publishes the host's project clock and ticks the
 * state. Saving gathers settings and programme history under locks, encodes them as a bundle and
 * falls back to XML alone. Restoring decodes and checks first, then applies history or identity,
 * and the settings last.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "common/PluginLimits.h"
#include "common/juce/ChannelLabels.h"
#include "common/juce/PlayHeadPosition.h"
#include "common/juce/ReaperProjectClock.h"
#include "logic/state/DawHostCopy.h"
#include "logic/state/DawIdentity.h"
#include "logic/state/DawSave.h"

#include <algorithm>
#include <new>

namespace {

constexpr int kTimerMs = 20;

} // namespace

KirvoMeterProcessor::KirvoMeterProcessor() {
    startTimer(kTimerMs);
}

KirvoMeterProcessor::~KirvoMeterProcessor() {
    // The callback uses `state` and the host pointer, so the timer stops before either goes.
    stopTimer();
    // Passing null gives back the reference held on the host.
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
    state.process(buffer.getArrayOfReadPointers(), channels, buffer.getNumSamples(),
                  kirvo::plugin::playHeadPosition(getPlayHead()));
}

juce::AudioProcessorEditor* KirvoMeterProcessor::createEditor() {
    return new KirvoMeterEditor(*this);
}

void KirvoMeterProcessor::getStateInformation(juce::MemoryBlock& out) {
    // writeState has its own XML fallback; what still reaches this catch was thrown before its try
    // block, in the fallback itself or while noting the result.
    try {
        writeState(out);
    } catch (...) {
        out.reset(); // the host gets an empty state rather than an exception
    }
}

void KirvoMeterProcessor::writeState(juce::MemoryBlock& out) {
    namespace st = kirvo::plugin::state;
    // Held until return, so the identity, the live copy and the archive are read, and the outcome
    // noted, under one lock.
    auto programme = state.lockProgramme();
    bool complete = programme->programmeHistoryComplete();
    bool dropped = programme->historyDropped();
    kirvo::plugin::MeterStateFields fields;
    fields.sourceId = programme->sourceId();
    fields.nextGeneration = programme->nextGeneration();
    fields.sync = state.transportSync();
    {
        // This lock is let go before the copying and encoding below, so an editor asking for the
        // storage or its size does not wait for them.
        std::lock_guard lock(storageLock);
        fields.storage = storage.toStdString();
        fields.width = editorWidth;
        fields.height = editorHeight;
    }
    try {
        std::unique_ptr<kirvo::owner::StoppedProgrammeSegment> live;
        if (kirvo::owner::ProgrammeOwner* owner = programme->runningOwner(); owner != nullptr) {
            // A missing or partial copy does not stop the save; it only marks the history as
            // incomplete.
            live = st::takeHostCopy(*owner);
            if (live == nullptr || !st::hostCopyComplete(*live)) complete = false;
        }
        // The two flags pass through each step and come back updated: first from collecting, then
        // from encoding, which can leave segments out.
        st::SavedHistory history = st::collectSavedHistory(programme->archive(), fields.sourceId, live.get(),
                                                           fields.nextGeneration, complete, dropped);
        complete = history.complete;
        dropped = history.dropped;
        const st::ShrunkBundle bundle =
            st::encodeShrinking(kirvo::plugin::meterStateXml(fields, false), history.images, complete, dropped);
        complete = bundle.complete;
        dropped = bundle.dropped;
        out.replaceAll(bundle.bytes.data(), bundle.bytes.size());
    } catch (...) {
        // The same fields are written as bare XML with no history images, the form that
        // restorePlain reads.
        complete = false;
        const st::Bytes xml = kirvo::plugin::meterStateXml(fields, true);
        out.replaceAll(xml.data(), xml.size());
    }
    // Reached on both paths, so the programme learns the flags of what was really written, not
    // those it started with.
    programme->noteSavedHistory(complete, dropped);
}

void KirvoMeterProcessor::setStateInformation(const void* data, int sizeInBytes) {
    // The sign is checked before the cast below, since a negative size would become a huge size_t.
    if (data == nullptr || sizeInBytes <= 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto size = static_cast<std::size_t>(sizeInBytes);
    try {
        if (kirvo::plugin::state::isDawBundle(bytes, size))
            restoreContainer(bytes, size);
        else
            restorePlain(data, size);
    } catch (const std::bad_alloc&) {
        // Out of memory while reading: the restore steps that change anything do not throw partway.
    }
}

void KirvoMeterProcessor::restoreContainer(const std::uint8_t* data, std::size_t size) {
    namespace st = kirvo::plugin::state;
    // Everything is checked before anything changes.
    auto decoded = st::decodeDawBundle(data, size);
    if (!decoded) return;
    const auto read = kirvo::plugin::readMeterStateXml(decoded->xml.data(), decoded->xml.size());
    // XML inside a bundle must carry exactly the bundle's version; restorePlain does not ask this
    // of plain XML.
    if (!read || read->version != static_cast<int>(st::kDawVersion)) return;
    const auto identity =
        st::restoredIdentity(read->sourceIdText, read->nextGenerationText, decoded->segments, decoded->flags);
    if (!identity) return;
    // The identity check above reads the segments, so they are moved out only after it.
    kirvo::plugin::ProgrammeLifecycle::RestoredHistory restored{identity->sourceId, identity->nextGeneration,
                                                                std::move(decoded->segments),
                                                                identity->historyIncomplete, identity->historyDropped};
    state.restoreHistory(std::move(restored));
    restoreSettings(read->fields);
}

void KirvoMeterProcessor::restorePlain(const void* data, std::size_t size) {
    const auto read = kirvo::plugin::readMeterStateXml(data, size);
    if (!read) return;
    // Without a usable identity in the XML the present one stays, and the settings are still
    // restored.
    if (const auto next = kirvo::plugin::plainIdentityGeneration(*read))
        state.restoreIdentity(read->sourceIdText, *next);
    restoreSettings(read->fields);
}

void KirvoMeterProcessor::restoreSettings(const kirvo::plugin::MeterStateFields& fields) {
    setStorageJson(juce::String::fromUTF8(fields.storage.data(), static_cast<int>(fields.storage.size())));
    setEditorSize(fields.width, fields.height);
    state.setTransportSync(fields.sync);
}

void KirvoMeterProcessor::setStorageJson(const juce::String& json) {
    // Worked out before locking and kept in an atomic, so freeRunClock() needs no lock; for a
    // moment the flag can be newer than the stored text.
    freeRunClock_.store(kirvo::plugin::storageSaysFreeRun(json.toStdString()), std::memory_order_relaxed);
    std::lock_guard lock(storageLock);
    storage = json;
}

juce::String KirvoMeterProcessor::storageJson() const {
    std::lock_guard lock(storageLock);
    return storage;
}

void KirvoMeterProcessor::restoreTransportSync(const juce::XmlElement& xml) {
    state.setTransportSync(kirvo::plugin::transportSyncAttribute(xml));
}

std::pair<int, int> KirvoMeterProcessor::editorSize() const {
    std::lock_guard lock(storageLock);
    return {editorWidth, editorHeight};
}

void KirvoMeterProcessor::setEditorSize(int width, int height) {
    std::lock_guard lock(storageLock);
    // The default size is also the minimum, each side on its own: with 1000 by 620, a request for
    // 800 by 700 is kept as 1000 by 700.
    editorWidth = std::max(width, kirvo::plugin::kEditorDefaultWidth);
    editorHeight = std::max(height, kirvo::plugin::kEditorDefaultHeight);
}

bool KirvoMeterProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    return equalBusOfAtMost(layouts, kirvo::plugin::kMaxMeterChannels);
}

void KirvoMeterProcessor::setIHostApplication(Steinberg::FUnknown* host) {
    // The new reference is taken before the old one is released, so setting the same host again
    // cannot drop its count to zero in between.
    if (host != nullptr) host->addRef();
    Steinberg::FUnknown* old = nullptr;
    {
        std::lock_guard lock(hostMutex);
        old = std::exchange(hostApplication, host);
        // Clears the old host's clock under the same mutex as the swap; a timer tick cannot slip
        // in and publish the old reading after it.
        state.publishProjectClock({});
    }
    // Released outside the mutex, so host code that runs on the last release does not run under
    // it.
    if (old != nullptr) old->release();
}

void KirvoMeterProcessor::serviceProjectClock() {
    // Held through the whole read, so the host cannot be swapped out and released while it is in
    // use.
    std::lock_guard lock(hostMutex);
    state.publishProjectClock(kirvo::plugin::readReaperProjectClock(hostApplication));
}

void KirvoMeterProcessor::timerCallback() {
    serviceProjectClock();
    state.timerTick();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    // The JUCE wrapper that calls this takes ownership of the raw pointer.
    return new KirvoMeterProcessor();
}
