#pragma once

#include "HostOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::host {

/// A named channel layout the host offers to plug-ins ("mono" … "7.1.4", "<n>ch": n distinct speakers).
struct NamedLayout {
    std::string name;
    juce::AudioChannelSet set;
};

/// The layouts `info` tries, in order.
const std::vector<NamedLayout>& layoutTable();

/// A layout by name: a table entry or "<n>ch" for n distinct speakers (1 … 18).
std::optional<juce::AudioChannelSet> layoutNamed(const std::string& name);

/// Loads the one VST3 plug-in in `bundle`; empty with `error` set when nothing loads.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const std::string& bundle, double rate, int block,
                                                      std::string& error);

/// Sets the main buses to `set` in and out; false when the plug-in refuses.
bool applyLayout(juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& set);

/// The plug-in's own bytes inside a state the VST3 wrapper saved (its component stream, without
/// the private data the wrapper appends); empty when there are none.
juce::MemoryBlock pluginBytes(const juce::MemoryBlock& hostState);

/// The state to hand the VST3 wrapper so that the plug-in receives exactly `bytes`.
juce::MemoryBlock hostStateFor(const juce::MemoryBlock& bytes);

/// Test signal generator (HostOptions' SignalSpec).
class SignalSource {
public:
    SignalSource(SignalSpec spec, double rate) : spec_(std::move(spec)), rate_(rate) {}
    void fill(juce::AudioBuffer<float>& buffer, int frames);

private:
    SignalSpec spec_;
    double rate_;
    double phase_ = 0.0;
    juce::Random random_{0x4b4952564f};
};

/// The start of a command's JSON line: {"command", "ok"}.
juce::DynamicObject::Ptr newResult(const std::string& command, bool ok);

/// One JSON line on standard output.
void printJson(const juce::var& result);

} // namespace kirvo::host
