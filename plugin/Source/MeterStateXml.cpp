/*
 * Writes the meter's saved state as the attributes of one XML element in JUCE's binary form, and
 * reads it back. Reading replaces missing or undersized values with defaults but keeps the
 * identity as raw text, which plainIdentityGeneration checks separately. storageSaysFreeRun looks
 * for one preference inside the page storage that the element carries.
 */
#include "MeterStateXml.h"

#include "common/PluginLimits.h"
#include "logic/state/DawIdentity.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <limits>

namespace kirvo::plugin {
namespace {

constexpr const char* kElement = "KirvoMeter";

juce::String toJuce(const std::string& text) {
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Missing or non-numeric text ends at the minimum as well. With a minimum of 1000, 800 gives 1000
// and 1400 stays.
int sizeAttribute(const juce::XmlElement& xml, const char* name, int minimum) {
    if (!xml.hasAttribute(name)) return minimum;
    return std::max(xml.getIntAttribute(name), minimum);
}

} // namespace

RerovevTransportSync::Mode transportSyncAttribute(const juce::XmlElement& xml) {
    auto mode = RerovevTransportSync::Mode::Pause;
    // The mode is set again on failure, so the result doesn't depend on what parse left in it.
    if (!RerovevTransportSync::parse(xml.getStringAttribute("transportSync").toStdString(), mode))
        mode = RerovevTransportSync::Mode::Pause;
    return mode;
}

state::Bytes meterStateXml(const MeterStateFields& fields, bool emergency) {
    juce::XmlElement xml(kElement);
    xml.setAttribute("version", emergency ? 2 : 3);
    xml.setAttribute("programmeSourceId", toJuce(fields.sourceId));
    // Stored as text because an int attribute can't hold the full 64-bit range.
    xml.setAttribute("nextProgrammeGeneration", juce::String(fields.nextGeneration));
    if (emergency) xml.setAttribute("historyIncomplete", 1);
    xml.setAttribute("storage", toJuce(fields.storage));
    xml.setAttribute("transportSync", toJuce(std::string(RerovevTransportSync::text(fields.sync))));
    xml.setAttribute("w", fields.width);
    xml.setAttribute("h", fields.height);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    return state::Bytes(bytes, bytes + block.getSize());
}

std::optional<ReadMeterState> readMeterStateXml(const void* data, std::size_t size) {
    // getXmlFromBinary takes an int size, so anything larger is refused before the cast.
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const auto xml = juce::AudioProcessor::getXmlFromBinary(data, static_cast<int>(size));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(kElement)) return {};
    ReadMeterState read;
    read.version = xml->getIntAttribute("version");
    read.sourceIdText = xml->getStringAttribute("programmeSourceId").toStdString();
    read.nextGenerationText = xml->getStringAttribute("nextProgrammeGeneration").toStdString();
    read.fields.storage = xml->getStringAttribute("storage").toStdString();
    read.fields.sync = transportSyncAttribute(*xml);
    read.fields.width = sizeAttribute(*xml, "w", kEditorDefaultWidth);
    read.fields.height = sizeAttribute(*xml, "h", kEditorDefaultHeight);
    return read;
}

// Versions 2 and 3 both pass; a missing version reads as 0 and gives nothing.
std::optional<std::uint64_t> plainIdentityGeneration(const ReadMeterState& read) {
    if (read.version <= 1 || !state::validSourceId(read.sourceIdText)) return {};
    return state::positiveGeneration(read.nextGenerationText);
}

// The JSON is nested: the storage object holds the preferences as a string that is itself JSON,
// hence two parses. Storage {"kirvo-meter-ui-v2": "{\"meteringClock\":\"free-run\"}"} gives true;
// broken text, a missing key or a missing clock gives false.
bool storageSaysFreeRun(const std::string& storageJson) {
    const juce::var storage = juce::JSON::parse(toJuce(storageJson));
    if (!storage.isObject()) return false;
    const juce::var prefs = juce::JSON::parse(storage.getProperty("kirvo-meter-ui-v2", juce::var()).toString());
    return prefs.isObject() && prefs.getProperty("meteringClock", "tc-lock").toString() == "free-run";
}

} // namespace kirvo::plugin
