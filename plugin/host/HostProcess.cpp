/*
 * Drives plug-in bundles block by block over a generated signal and checks that the audio comes
 * out bit for bit as it went in. Layout names, the play-head script and state files are checked
 * before a plug-in is loaded. Then each instance is prepared, given its state and fed the same
 * input, with events re-preparing it between blocks. The instances share one signal source, input
 * buffer and play head, but process in buffers of their own. States are saved before resources are
 * released, and the verdict goes out as JSON and as the exit code.
 */
#include "HostCommands.h"
#include "HostPlayHead.h"
#include "HostPlugin.h"

#include <chrono>
#include <cstring>

namespace kirvo::host {
namespace {

struct Instance {
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer;
};

// The layout must be settled before prepareToPlay, which sees the channel count it leaves. A
// refusal returns before the rate, block size or buffer is touched. First setup and the rate and
// layout events all come through here, so the buffer follows the layout: six channels and 512
// frames give 6 x 512 samples.
bool prepare(Instance& instance, const juce::AudioChannelSet& set, double rate, int block) {
    if (!applyLayout(*instance.plugin, set)) return false;
    instance.plugin->setRateAndBufferSizeDetails(rate, block);
    instance.plugin->prepareToPlay(rate, block);
    instance.buffer.setSize(set.size(), block);
    return true;
}

// Compares bit patterns, not values: 0.0 and -0.0 differ, while two NaNs with the same bits match.
// `b` needs at least the channels of `a`, and both need `frames` samples.
bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int frames) {
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp(a.getReadPointer(c), b.getReadPointer(c), sizeof(float) * static_cast<size_t>(frames)) != 0)
            return false;
    return true;
}

} // namespace

int runProcess(const HostOptions& options) {
    auto set = layoutNamed(options.layout);
    if (!set) {
        std::fprintf(stderr, "unknown layout %s\n", options.layout.c_str());
        return kExitUsage;
    }
    // Event layouts are looked up again in the middle of the run and dereferenced there without a
    // test, so a bad name has to end the run here.
    for (const auto& event : options.events)
        if (event.kind == BlockEvent::Kind::layout && !layoutNamed(event.layout)) {
            std::fprintf(stderr, "unknown layout %s\n", event.layout.c_str());
            return kExitUsage;
        }
    // Declared before the instances, so it is destroyed after them: the plug-ins hold a plain
    // pointer to it.
    ScriptedPlayHead playHead;
    bool usePlayHead = false;
    if (!options.playHeadScript.empty()) {
        std::string error;
        if (!playHead.load(juce::File::getCurrentWorkingDirectory().getChildFile(options.playHeadScript), options.rate,
                           error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitUsage;
        }
        usePlayHead = true;
    }

    // The n-th --load restores every instance of the n-th bundle.
    std::vector<juce::MemoryBlock> restoredStates;
    // Files are read before any plug-in is loaded, so an unreadable one ends the run early, even
    // one beyond the number of bundles, whose state is otherwise unused.
    for (const auto& path : options.loadFiles) {
        juce::MemoryBlock restored;
        if (!juce::File::getCurrentWorkingDirectory().getChildFile(path).loadFileAsData(restored))
            return notLoaded(options, "cannot read " + path);
        restoredStates.push_back(hostStateFor(restored));
    }

    std::vector<Instance> instances;
    // Instances of one bundle lie next to each other, an order the saving code below indexes by.
    for (std::size_t b = 0; b < options.bundles.size(); ++b)
        for (int i = 0; i < options.instances; ++i) {
            const auto& bundle = options.bundles[b];
            std::string error;
            Instance instance;
            instance.plugin = loadPlugin(bundle, options.rate, options.block, error);
            if (instance.plugin == nullptr) return notLoaded(options, error);
            if (usePlayHead) instance.plugin->setPlayHead(&playHead);
            if (!prepare(instance, *set, options.rate, options.block)) {
                std::fprintf(stderr, "%s refuses layout %s\n", bundle.c_str(), options.layout.c_str());
                return kExitCheckFailed;
            }
            // State arrives after preparation and before the first block. Bundles without a
            // matching file keep the state they start with.
            if (b < restoredStates.size())
                instance.plugin->setStateInformation(restoredStates[b].getData(),
                                                     static_cast<int>(restoredStates[b].getSize()));
            instances.push_back(std::move(instance));
        }

    // The last block may be short: 1 s at 48000 Hz in blocks of 512 makes 94 blocks, the last with
    // 48000 - 93 * 512 = 384 frames. With a total of 0 the loop is skipped and `identical` stays
    // true.
    const auto totalFrames = static_cast<std::int64_t>(std::llround(options.seconds * options.rate));
    juce::AudioBuffer<float> input(set->size(), options.block);
    SignalSource source(options.signal, options.rate);
    juce::MidiBuffer midi;
    bool identical = true;
    bool layoutRefused = false;
    std::int64_t done = 0, block = 0;
    double processSeconds = 0.0;
    const auto start = std::chrono::steady_clock::now();
    while (done < totalFrames) {
        // Events fire before the block whose zero-based number they carry, in the order of the
        // options, and each reaches all instances before the next event starts. One numbered past
        // the last block has no effect.
        for (const auto& event : options.events) {
            if (event.block != block) continue;
            for (auto& instance : instances) {
                if (event.kind == BlockEvent::Kind::release) {
                    instance.plugin->releaseResources();
                    instance.plugin->prepareToPlay(options.rate, options.block);
                } else if (event.kind == BlockEvent::Kind::prepare) {
                    instance.plugin->prepareToPlay(options.rate, options.block);
                } else if (event.kind == BlockEvent::Kind::rate) {
                    instance.plugin->releaseResources();
                    layoutRefused |= !prepare(instance, *set, event.rate, options.block);
                } else {
                    instance.plugin->releaseResources();
                    // From here on `set` is the current layout, which later rate events, the input
                    // buffer and the reported channel count use.
                    set = layoutNamed(event.layout);
                    layoutRefused |= !prepare(instance, *set, options.rate, options.block);
                }
            }
            input.setSize(set->size(), options.block);
        }
        const int frames = static_cast<int>(std::min<std::int64_t>(options.block, totalFrames - done));
        source.fill(input, frames);
        // One begin/end pair encloses all instances, so the play head moves on once per block, not
        // once per instance.
        if (usePlayHead) playHead.beginBlock(block);
        for (auto& instance : instances) {
            // processBlock overwrites its buffer, so each instance gets a fresh copy and `input`
            // stays intact for the comparison. The last argument lets a short final block reuse
            // the memory already allocated.
            instance.buffer.setSize(input.getNumChannels(), frames, false, false, true);
            for (int c = 0; c < input.getNumChannels(); ++c) instance.buffer.copyFrom(c, 0, input, c, 0, frames);
            // Only processBlock is timed; copying and comparing would distort the benchmark.
            const auto t0 = std::chrono::steady_clock::now();
            instance.plugin->processBlock(instance.buffer, midi);
            processSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            identical = identical && sameSamples(instance.buffer, input, frames);
        }
        if (usePlayHead) playHead.endBlock(frames);
        done += frames;
        ++block;
        // The due time counts from `start`, so rounding to milliseconds doesn't add up over the
        // blocks. After 48000 frames at 48000 Hz the block is due at 1 s; if 0.98 s have passed,
        // the message loop gets 20 ms, and a late run gets 0.
        if (options.realtime) {
            // Audio time paces the run; the message loop (the plug-ins' timers) runs in between.
            const auto due = start + std::chrono::duration<double>(static_cast<double>(done) / options.rate);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            juce::MessageManager::getInstance()->runDispatchLoopUntil(
                static_cast<int>(std::max<long long>(0, left.count())));
        }
    }
    // The n-th --save takes the state of the n-th bundle's first instance.
    std::vector<juce::MemoryBlock> saved;
    for (std::size_t b = 0; b < options.saveFiles.size(); ++b) {
        juce::MemoryBlock hostState;
        // With 2 bundles of 3 instances the indices are 0 and 3. This needs no more save files
        // than bundles.
        instances[b * static_cast<std::size_t>(options.instances)].plugin->getStateInformation(hostState);
        saved.push_back(pluginBytes(hostState));
        if (!juce::File::getCurrentWorkingDirectory()
                 .getChildFile(options.saveFiles[b])
                 .replaceWithData(saved.back().getData(), saved.back().getSize()))
            return notLoaded(options, "cannot write " + options.saveFiles[b]);
    }
    for (auto& instance : instances) instance.plugin->releaseResources();

    // A layout refused during the run doesn't stop it but fails it here, even if all samples
    // matched.
    const bool ok = identical && !layoutRefused;
    juce::DynamicObject::Ptr result = newResult("process", ok);
    if (!saved.empty()) {
        // The first bytes tell a container from plain binary XML.
        const auto* bytes = static_cast<const char*>(saved.front().getData());
        result->setProperty("savedBytes", static_cast<juce::int64>(saved.front().getSize()));
        result->setProperty("savedMagic", juce::String(bytes, std::min<std::size_t>(8, saved.front().getSize()))
                                              .retainCharacters("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
    }
    result->setProperty("identical", identical);
    result->setProperty("instances", static_cast<int>(instances.size()));
    result->setProperty("blocks", static_cast<juce::int64>(block));
    result->setProperty("frames", static_cast<juce::int64>(done));
    result->setProperty("channels", set->size());
    // Example: 10 s of audio, 4 instances and 2 s in processBlock give a realtimeFactor of 10 * 4
    // / 2 = 20 and a hostRealtimeFactor of 10 / 2 = 5.
    if (options.bench) {
        const double audioSeconds = static_cast<double>(done) / options.rate;
        result->setProperty("processSeconds", processSeconds);
        // Per instance: how many times faster than real time one instance runs on one core.
        result->setProperty("realtimeFactor",
                            processSeconds > 0.0 ? audioSeconds * static_cast<double>(instances.size()) / processSeconds
                                                 : 0.0);
        // All instances together, as one host thread runs them.
        result->setProperty("hostRealtimeFactor", processSeconds > 0.0 ? audioSeconds / processSeconds : 0.0);
    }
    printJson(juce::var(result.get()));
    return ok ? kExitOk : kExitCheckFailed;
}

} // namespace kirvo::host
