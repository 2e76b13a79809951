/*
 * Answers the info command by loading a bundle, gathering what the plug-in reports about itself
 * into one JSON object, trying channel layouts on it and printing the result. loadPlugin supplies
 * either the instance or an error text, and notLoaded turns that text into a JSON line with "ok"
 * false plus an exit status. Refused layouts are part of a successful answer, so they don't change
 * the status.
 */
#include "HostCommands.h"
#include "HostPlugin.h"

namespace kirvo::host {

// Reports under the command's own name and hands back the exit status, so a caller can print the
// failure and leave in one return statement.
int notLoaded(const HostOptions& options, const std::string& error) {
    juce::DynamicObject::Ptr result = newResult(options.command, false);
    result->setProperty("error", juce::String(error));
    printJson(juce::var(result.get()));
    return kExitNotLoaded;
}

int runInfo(const HostOptions& options) {
    std::string error;
    // front() relies on parseHostOptions, which refuses a command line without a bundle. Further
    // bundles are ignored here.
    auto plugin = loadPlugin(options.bundles.front(), options.rate, options.block, error);
    if (plugin == nullptr) return notLoaded(options, error);
    const auto description = plugin->getPluginDescription();
    juce::DynamicObject::Ptr result = newResult("info", true);
    result->setProperty("name", description.name);
    result->setProperty("vendor", description.manufacturerName);
    result->setProperty("category", description.category);
    result->setProperty("version", description.version);
    result->setProperty("format", description.pluginFormatName);
    result->setProperty("processorName", plugin->getName());
    // getBus gives null when the plug-in has no such bus; the name is then an empty string.
    result->setProperty("inputBus", plugin->getBus(true, 0) != nullptr ? plugin->getBus(true, 0)->getName() : "");
    result->setProperty("outputBus", plugin->getBus(false, 0) != nullptr ? plugin->getBus(false, 0)->getName() : "");
    result->setProperty("inputs", plugin->getTotalNumInputChannels());
    result->setProperty("outputs", plugin->getTotalNumOutputChannels());
    result->setProperty("tail", plugin->getTailLengthSeconds());
    result->setProperty("acceptsMidi", plugin->acceptsMidi());
    result->setProperty("producesMidi", plugin->producesMidi());
    result->setProperty("hasEditor", plugin->hasEditor());
    // The VST3 wrapper adds a bypass parameter of its own; count the plug-in's parameters only.
    const int bypass = plugin->getBypassParameter() != nullptr ? 1 : 0;
    result->setProperty("parameters", plugin->getParameters().size() - bypass);
    result->setProperty("programs", plugin->getNumPrograms());
    result->setProperty("programName", plugin->getProgramName(0));

    // The trials must follow the reads above: an accepted layout stays set on the instance, so
    // channel counts read after this point would describe the last accepted trial.
    juce::Array<juce::var> accepted, refused;
    for (const auto& entry : layoutTable())
        (applyLayout(*plugin, entry.set) ? accepted : refused).add(juce::String(entry.name));
    // Unequal input and output.
    const std::pair<const char*, std::pair<juce::AudioChannelSet, juce::AudioChannelSet>> mismatches[] = {
        {"stereo>mono", {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()}},
        {"5.1>stereo", {juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::stereo()}},
    };
    for (const auto& [name, sets] : mismatches) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(sets.first);
        layout.outputBuses.add(sets.second);
        (plugin->setBusesLayout(layout) ? accepted : refused).add(juce::String(name));
    }
    result->setProperty("accepted", accepted);
    result->setProperty("refused", refused);
    printJson(juce::var(result.get()));
    return kExitOk;
}

} // namespace kirvo::host
