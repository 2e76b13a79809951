/*
 * Holds what the host's commands share: loading a plug-in, offering it channel layouts, generating
 * test audio, converting between saved states and the plug-in's bytes, and printing JSON.
 * layoutTable and layoutNamed supply channel sets that applyLayout can put on both main buses.
 * pluginBytes and hostStateFor work in opposite directions on the same XML wrapping. SignalSource
 * carries its phase and random generator from one fill to the next, so blocks must be filled in
 * playing order.
 */
#include "HostPlugin.h"

#include <cstring>
#include <iostream>
#include <string_view>

namespace kirvo::host {
namespace {

// n distinct speakers (1 … 18). A VST3 arrangement is a set of speaker positions with no discrete
// channels, so a host offers "n channels" as n distinct speakers.
juce::AudioChannelSet speakerSet(int n) {
    using S = juce::AudioChannelSet;
    // The first n entries are taken, so the order decides which speakers a count means: 2 is left
    // and right, 6 adds centre, LFE and the two surrounds.
    static const S::ChannelType order[] = {
        S::left,
        S::right,
        S::centre,
        S::LFE,
        S::leftSurround,
        S::rightSurround,
        S::leftCentre,
        S::rightCentre,
        S::centreSurround,
        S::leftSurroundSide,
        S::rightSurroundSide,
        S::topMiddle,
        S::topFrontLeft,
        S::topFrontCentre,
        S::topFrontRight,
        S::topRearLeft,
        S::topRearCentre,
        S::topRearRight,
    };
    juce::Array<S::ChannelType> types;
    for (int i = 0; i < n && i < static_cast<int>(std::size(order)); ++i) types.add(order[i]);
    return S::channelSetWithChannels(types);
}

constexpr const char* kComponent = "IComponent";
constexpr std::string_view kPrivateTag = "JUCEPrivateData";

} // namespace

// The plug-in's own bytes inside the host's state: the component stream, without the private data the
// plug-in wrapper appends (a zero u64, the data, their u64 size and the tag).
juce::MemoryBlock pluginBytes(const juce::MemoryBlock& hostState) {
    juce::MemoryBlock bytes;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    const auto* component = xml != nullptr ? xml->getChildByName(kComponent) : nullptr;
    // A state that is not the expected XML, lacks the element or fails to decode gives an empty
    // block.
    if (component == nullptr || !bytes.fromBase64Encoding(component->getAllSubText())) return {};
    const auto* data = static_cast<const char*>(bytes.getData());
    std::size_t size = bytes.getSize();
    // The tag's 15 bytes and two u64 fields make 31 the shortest possible trailer. Anything
    // shorter, or without the tag at its end, is returned whole.
    if (size < kPrivateTag.size() + 16 ||
        std::string_view(data + size - kPrivateTag.size(), kPrivateTag.size()) != kPrivateTag)
        return bytes;
    size -= kPrivateTag.size();
    std::uint64_t privateSize = 0;
    // memcpy is used because the size field may sit at an unaligned address.
    std::memcpy(&privateSize, data + size - 8, 8);
    // size is at least 16 here, so the subtraction can't wrap, and this test keeps the one below
    // from wrapping. For 100 plug-in bytes and 24 private ones the stream has 155: 140 without the
    // tag, then 140 - 16 - 24 = 100.
    if (privateSize > size - 16) return bytes;
    bytes.setSize(size - 16 - privateSize);
    return bytes;
}

// The host's state that hands exactly `bytes` to the plug-in.
juce::MemoryBlock hostStateFor(const juce::MemoryBlock& bytes) {
    juce::XmlElement state("VST3PluginState");
    // MemoryBlock's base64 text is JUCE's own variant, so it has to be read back with
    // fromBase64Encoding, not a standard decoder.
    state.createNewChildElement(kComponent)->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(state, out);
    return out;
}

const std::vector<NamedLayout>& layoutTable() {
    using S = juce::AudioChannelSet;
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<NamedLayout> table{
        {"mono", S::mono()},
        {"stereo", S::stereo()},
        {"LCR", S::createLCR()},
        {"quad", S::quadraphonic()},
        {"5.0", S::create5point0()},
        {"5.1", S::create5point1()},
        {"6.1", S::create6point1()},
        {"7.1", S::create7point1()},
        {"7.1.2", S::create7point1point2()},
        {"7.1.4", S::create7point1point4()},
        {"16ch", speakerSet(16)},
        {"17ch", speakerSet(17)},
        {"18ch", speakerSet(18)},
    };
    return table;
}

std::optional<juce::AudioChannelSet> layoutNamed(const std::string& name) {
    for (const auto& entry : layoutTable())
        if (entry.name == name) return entry.set;
    // Counts outside the table, such as "8ch", are worked out here; the size test refuses a bare
    // "ch".
    if (name.size() > 2 && name.substr(name.size() - 2) == "ch") {
        const auto digits = juce::String(name.substr(0, name.size() - 2));
        // getIntValue stops at the first character that isn't a digit and would read "4.5ch" as 4,
        // hence the check beforehand.
        if (digits.containsOnly("0123456789")) {
            const int n = digits.getIntValue();
            if (n >= 1 && n <= 18) return speakerSet(n);
        }
    }
    return std::nullopt;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const std::string& bundle, double rate, int block,
                                                      std::string& error) {
    // A relative path is resolved against the working directory; an absolute one is kept as it is.
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(bundle));
    if (!file.isDirectory() && !file.existsAsFile()) {
        error = "no such bundle: " + bundle;
        return nullptr;
    }
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, file.getFullPathName());
    if (types.isEmpty()) {
        error = "no VST3 plug-in in " + bundle;
        return nullptr;
    }
    juce::String message;
    // The first type found is the one instantiated, even if the bundle holds more.
    auto instance = format.createInstanceFromDescription(*types[0], rate, block, message);
    if (instance == nullptr) error = "cannot instantiate " + bundle + ": " + message.toStdString();
    return instance;
}

bool applyLayout(juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& set) {
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return plugin.setBusesLayout(layout);
}

// Overwrites the first `frames` samples in the buffer's channels. frames must not exceed the
// buffer's length, as the loops write through raw pointers.
void SignalSource::fill(juce::AudioBuffer<float>& buffer, int frames) {
    const int channels = buffer.getNumChannels();
    if (spec_.kind == "silence") {
        buffer.clear(0, frames);
        return;
    }
    if (spec_.kind == "noise") {
        // nextFloat lies in 0 to just under 1; shifted by 0.5 and scaled by twice the peak, it
        // spans -peak to just under +peak.
        const auto scale = static_cast<float>(2.0 * spec_.peak);
        for (int c = 0; c < channels; ++c) {
            float* out = buffer.getWritePointer(c);
            for (int i = 0; i < frames; ++i) out[i] = scale * (random_.nextFloat() - 0.5f);
        }
        return;
    }
    // Phase advance per sample in radians, about 0.1305 for 997 Hz at 48000.
    const double step = juce::MathConstants<double>::twoPi * spec_.hz / rate_;
    for (int c = 0; c < channels; ++c) {
        float* out = buffer.getWritePointer(c);
        // Each channel leads the one before by 0.7 radians, so neighbouring channels carry
        // different samples.
        const double offset = 0.7 * c;
        for (int i = 0; i < frames; ++i) out[i] = static_cast<float>(spec_.peak * std::sin(phase_ + step * i + offset));
    }
    // Continuing from the end phase avoids a jump between blocks, and the wrap keeps the number
    // small so that long runs don't lose precision.
    phase_ = std::fmod(phase_ + step * frames, juce::MathConstants<double>::twoPi);
}

// The caller adds its own properties to the returned object before passing it to printJson.
juce::DynamicObject::Ptr newResult(const std::string& command, bool ok) {
    juce::DynamicObject::Ptr result = new juce::DynamicObject();
    result->setProperty("command", juce::String(command));
    result->setProperty("ok", ok);
    return result;
}

void printJson(const juce::var& result) {
    // The true argument keeps the JSON on one line, and endl flushes it at once for a reader on a
    // pipe.
    std::cout << juce::JSON::toString(result, true).toStdString() << std::endl;
}

} // namespace kirvo::host
