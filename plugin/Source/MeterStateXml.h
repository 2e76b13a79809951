#pragma once
// The "KirvoMeter" element of a saved project state: identity, page storage, transport sync and editor
// size, written with copyXmlToBinary and read with getXmlFromBinary.

#include "wire/RerovevTransportSync.h"
#include "logic/state/DawBundle.h"

#include <cstdint>
#include <optional>
#include <string>

namespace juce {
class XmlElement;
}

namespace kirvo::plugin {

struct MeterStateFields {
    std::string sourceId;
    std::uint64_t nextGeneration = 1;
    std::string storage;
    RerovevTransportSync::Mode sync = RerovevTransportSync::Mode::Pause;
    int width = 0;
    int height = 0;
};

/// The "transportSync" attribute; anything but the three words, or none, is "pause".
RerovevTransportSync::Mode transportSyncAttribute(const juce::XmlElement& xml);

/// The binary XML of the element: "version" 3, or the emergency form (version 2, "historyIncomplete").
state::Bytes meterStateXml(const MeterStateFields& fields, bool emergency);

/// An element read back: the identity attribute texts as stored, the rest already read with their
/// defaults (storage empty, sync "pause", size raised to 1000 by 620).
struct ReadMeterState {
    int version = 0;
    std::string sourceIdText;
    std::string nextGenerationText;
    MeterStateFields fields; ///< storage, sync and size
};

/// Nothing unless the data hold binary XML of an element named "KirvoMeter" (any case).
std::optional<ReadMeterState> readMeterStateXml(const void* data, std::size_t size);

/// The restored identity of a plain element: version above 1 and both identity attributes valid.
std::optional<std::uint64_t> plainIdentityGeneration(const ReadMeterState& read);

/// "free-run" as the "meteringClock" of the page's "kirvo-meter-ui-v2" preferences in its storage JSON.
bool storageSaysFreeRun(const std::string& storageJson);

} // namespace kirvo::plugin
