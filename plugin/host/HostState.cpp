/*
 * Checks that a plug-in's saved state survives saving, foreign or damaged input and restoring. A
 * first instance may meter some signal and then yields the reference state; the optional load,
 * save and damage steps and a second instance all work from it. States are compared either as
 * whole blocks or through a summary of source id and generations. Files hold the plug-in's own
 * bytes, so they are unwrapped from the host's format on saving and wrapped again on loading. Each
 * check adds its own property to the JSON result and can turn the overall verdict to false.
 */
#include "HostCommands.h"
#include "HostPlugin.h"
#include "logic/programme/ProgrammeArchive.h"
#include "logic/state/DawBundle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace kirvo::host {
namespace {

/// What a saved state says about the track's history.
struct StateSummary {
    bool container = false;
    juce::String sourceId;
    juce::String nextGeneration;
    std::uint32_t flags = 0;
    juce::Array<juce::var> generations; ///< of the stored segments, oldest first

    // The flags are left out on purpose of the comparison: two states that differ in them alone
    // still have the same history. Generations must match in number and order.
    bool sameHistory(const StateSummary& other) const {
        return container == other.container && sourceId == other.sourceId && nextGeneration == other.nextGeneration &&
               generations == other.generations;
    }
    juce::var json() const {
        // The returned var shares ownership through the reference count, so the object outlives
        // this local pointer.
        juce::DynamicObject::Ptr out = new juce::DynamicObject();
        out->setProperty("container", container);
        out->setProperty("sourceId", sourceId);
        out->setProperty("nextGeneration", nextGeneration);
        out->setProperty("flags", static_cast<int>(flags));
        out->setProperty("generations", generations);
        return juce::var(out.get());
    }
};

// Bytes that don't decode as a container give the default summary, with `container` false and
// nothing else filled in. If only the XML inside can't be read, the flags and generations are kept
// and both id strings stay empty.
StateSummary summarise(const juce::MemoryBlock& hostState) {
    StateSummary summary;
    const juce::MemoryBlock saved = pluginBytes(hostState);
    const auto* bytes = static_cast<const std::uint8_t*>(saved.getData());
    const auto decoded = plugin::state::decodeDawBundle(bytes, saved.getSize());
    if (!decoded) return summary;
    summary.container = true;
    summary.flags = decoded->flags;
    for (const auto& segment : decoded->segments)
        summary.generations.add(juce::String(plugin::segmentGeneration(segment)));
    if (const auto xml =
            juce::AudioProcessor::getXmlFromBinary(decoded->xml.data(), static_cast<int>(decoded->xml.size()))) {
        summary.sourceId = xml->getStringAttribute("programmeSourceId");
        summary.nextGeneration = xml->getStringAttribute("nextProgrammeGeneration");
    }
    return summary;
}

/// Prepares stereo and meters `seconds` of the options' signal.
bool meter(juce::AudioPluginInstance& plugin, const HostOptions& options, double seconds) {
    if (seconds <= 0.0) return true;
    if (!applyLayout(plugin, juce::AudioChannelSet::stereo())) return false;
    plugin.setRateAndBufferSizeDetails(options.rate, options.block);
    plugin.prepareToPlay(options.rate, options.block);
    juce::AudioBuffer<float> buffer(2, options.block);
    SignalSource source(options.signal, options.rate);
    juce::MidiBuffer midi;
    const auto total = static_cast<std::int64_t>(std::llround(seconds * options.rate));
    for (std::int64_t done = 0; done < total; done += options.block) {
        // `done` advances by whole blocks and may pass `total`; the minimum keeps the last block
        // exact. For 48000 frames in blocks of 512 it is 384 frames long, after which `done` is
        // 48128.
        const int frames = static_cast<int>(std::min<std::int64_t>(options.block, total - done));
        buffer.setSize(2, frames, false, false, true);
        source.fill(buffer, frames);
        plugin.processBlock(buffer, midi);
    }
    return true;
}

/// The saved bytes with one hex digit of the source id changed (only the CRC tells), or one byte more.
juce::MemoryBlock damaged(const juce::MemoryBlock& hostState, const std::string& how) {
    juce::MemoryBlock bytes = pluginBytes(hostState);
    if (how == "trailing") {
        bytes.append("", 1);
    } else {
        const auto* data = static_cast<const char*>(bytes.getData());
        const auto end = data + bytes.getSize();
        // The search runs over raw bytes because the id sits inside a binary container. 7 is the
        // length of the prefix, and the test below makes sure that a byte follows it.
        const auto* at = std::search(data, end, "plugin:", "plugin:" + 7);
        if (at + 7 < end) {
            char& digit = static_cast<char*>(bytes.getData())[at + 7 - data];
            // The new digit always differs from the old one and the length stays the same:
            // "plugin:3f" becomes "plugin:0f", and "plugin:0a" becomes "plugin:1a".
            digit = digit == '0' ? '1' : '0';
        }
    }
    return hostStateFor(bytes);
}

} // namespace

int runState(const HostOptions& options) {
    std::string error;
    auto first = loadPlugin(options.bundles.front(), options.rate, options.block, error);
    if (first == nullptr) return notLoaded(options, error);
    if (!meter(*first, options, options.processSeconds)) return notLoaded(options, "stereo refused");
    juce::MemoryBlock saved;
    first->getStateInformation(saved);
    // Taken before any file is loaded, this is the reference for the load check and the
    // continuation check, and it is what the result reports as "saved".
    const StateSummary before = summarise(saved);
    bool ok = true;
    juce::DynamicObject::Ptr result = newResult("state", true);
    if (!options.loadFiles.empty()) {
        juce::MemoryBlock loaded;
        const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(options.loadFiles.front()));
        if (!file.loadFileAsData(loaded)) return notLoaded(options, "cannot read " + options.loadFiles.front());
        // Whatever the bytes, the plug-in must survive them and keep its identity and history.
        const juce::MemoryBlock wrapped = hostStateFor(loaded);
        first->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
        // Replaces `saved`, so the save file, the damaged copy and the second instance all use the
        // state as it is after the load.
        first->getStateInformation(saved);
        const bool unchanged = summarise(saved).sameHistory(before);
        result->setProperty("loadChangedNothing", unchanged);
        ok = ok && unchanged;
    }
    if (!options.saveFiles.empty()) {
        const juce::MemoryBlock bytes = pluginBytes(saved);
        if (!juce::File::getCurrentWorkingDirectory()
                 .getChildFile(options.saveFiles.front())
                 .replaceWithData(bytes.getData(), bytes.getSize()))
            return notLoaded(options, "cannot write " + options.saveFiles.front());
    }

    if (!options.damage.empty()) {
        // A fresh instance keeps its own identity when handed a damaged copy of the saved state.
        auto fresh = loadPlugin(options.bundles.front(), options.rate, options.block, error);
        if (fresh == nullptr) return notLoaded(options, error);
        juce::MemoryBlock own;
        // The instance's own state has to be taken before the damaged one is handed over; it is
        // what the outcome is compared with, not the first instance's state.
        fresh->getStateInformation(own);
        const juce::MemoryBlock bad = damaged(saved, options.damage);
        fresh->setStateInformation(bad.getData(), static_cast<int>(bad.getSize()));
        juce::MemoryBlock after;
        fresh->getStateInformation(after);
        const bool ignored = summarise(after).sameHistory(summarise(own));
        result->setProperty("damageIgnored", ignored);
        ok = ok && ignored;
    }

    auto second = loadPlugin(options.bundles.front(), options.rate, options.block, error);
    if (second == nullptr) return notLoaded(options, error);
    second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    juce::MemoryBlock again;
    if (options.processSeconds > 0.0) {
        // The restored history goes on: the same source, its generations, then the next one.
        if (!meter(*second, options, options.processSeconds)) return notLoaded(options, "stereo refused");
        second->getStateInformation(again);
        const StateSummary restored = summarise(again);
        // If the reference holds generations a and b and names c as the next, the restored state
        // must hold exactly a, b, c. The size is tested first, and the short-circuits keep the
        // later element accesses within the array.
        bool continues = restored.container && restored.sourceId == before.sourceId &&
                         restored.generations.size() == before.generations.size() + 1;
        for (int i = 0; continues && i < before.generations.size(); ++i)
            continues = restored.generations[i] == before.generations[i];
        continues = continues && restored.generations.getLast().toString() == before.nextGeneration;
        result->setProperty("restored", restored.json());
        result->setProperty("continues", continues);
        ok = ok && continues;
    } else {
        second->getStateInformation(again);
        // Without processing nothing may change, so the whole host state must match byte for byte,
        // flags included.
        const bool same = again == saved;
        result->setProperty("roundTrip", same);
        ok = ok && same;
    }
    // The result was created with true before any check had run; this sets the final verdict.
    result->setProperty("ok", ok);
    result->setProperty("bytes", static_cast<juce::int64>(pluginBytes(saved).getSize()));
    result->setProperty("saved", before.json());
    printJson(juce::var(result.get()));
    return ok ? kExitOk : kExitCheckFailed;
}

} // namespace kirvo::host
