// Bus formats, channel labels, the capture's configuration, the editor's view and stem names.
#include "RerovevProcessor.h"

#include "common/juce/ChannelLabels.h"
#include "logic/RerovevCapture.h"
#include "logic/RerovevStemName.h"
#include "logic/RerovevStemNames.h"

namespace {

using S = juce::AudioChannelSet;

kirvo::RerovevBroker& broker() {
    return kirvo::RerovevBroker::instance();
}

// JUCE 7.0.5 has no 9.1.4 set: its channels in JUCE's order.
S nineOneFour() {
    return S::channelSetWithChannels({S::left, S::right, S::centre, S::LFE, S::leftSurroundSide, S::rightSurroundSide,
                                      S::topFrontLeft, S::topFrontRight, S::topRearLeft, S::topRearRight,
                                      S::leftSurroundRear, S::rightSurroundRear, S::wideLeft, S::wideRight});
}

// The table row a host's named layout equals; a 7.1.4 set is never taken for row 7.
kirvo::InputBusFormat nativeBusFormat(const S& set) {
    const std::pair<S, kirvo::InputBusFormat> known[] = {
        {S::create7point1(), 1},
        {S::create5point1point2(), 2},
        {S::create5point1point4(), 3},
        {S::create7point1point2(), 4},
        {nineOneFour(), 5},
        {S::create7point1point6(), 6},
    };
    for (const auto& [standard, format] : known)
        if (set == standard) return format;
    // No named match, discrete layouts included: 0 leaves the host's layout as it is.
    return 0;
}

std::vector<std::string> toStrings(const juce::StringArray& labels) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(labels.size()));
    for (const auto& label : labels) out.push_back(label.toStdString());
    return out;
}

juce::StringArray toStringArray(const std::vector<std::string>& labels) {
    juce::StringArray out;
    for (const auto& label : labels) out.add(juce::String::fromUTF8(label.c_str()));
    return out;
}

} // namespace

juce::StringArray KirvoRerovevProcessor::labelsFor(const juce::AudioChannelSet& set, kirvo::InputBusFormat format,
                                                   InputOrder order) {
    const kirvo::rerovev::HostBus bus{kirvo::plugin::channelLabels(set), set.isDiscreteLayout(), nativeBusFormat(set)};
    return toStringArray(kirvo::rerovev::busLabels(bus, format, order));
}

bool KirvoRerovevProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    return equalBusOfAtMost(layouts, kMaxChannels);
}

// Rebuilds the capture for one rate and channel set: capturing stops, the format and labels are
// worked out, the capture takes them, the broker is told, the room's format word is updated, and
// active_ comes back last. It stays false when the capture or the broker refuses, or when the
// instance is not registered.
void KirvoRerovevProcessor::configureLocked_(double sampleRate, const juce::AudioChannelSet& set) {
    kirvo::rerovev::deactivate(active_, inUse_);
    const int channels = set.size();
    const auto slot = kirvo::rerovev::formatSlot(static_cast<std::size_t>(std::max(channels, 0)));
    // Formats are remembered by channel count, so one chosen for an 8-channel bus returns when the
    // host goes to another count and back. A count without a slot uses 0.
    busFormat_ = slot ? busFormatByCount_[*slot] : 0;
    const juce::StringArray labels = labelsFor(set, busFormat_, inputOrder_);
    const std::vector<std::string> labelTexts = toStrings(labels);

    const auto generation = kirvo::rerovev::configureCapture(capture_, labelTexts, sampleRate);
    bool ok = false;
    if (generation) {
        if (registered_)
            ok = broker().updateIdentity(sourceId_, static_cast<kirvo::RerovevBroker::Role>(role_),
                                         stemName_.toStdString(), kirvo::RerovevBroker::Format{sampleRate, labelTexts});
        // Kept even when the broker has refused, so the editor still shows the rate and labels of
        // an inactive instance.
        sampleRate_ = sampleRate;
        labels_ = labels;
    } else {
        // A rate of 0 tells changeBusFormat that there is no format to report to the broker.
        sampleRate_ = 0.0;
        labels_.clear();
    }
    if (publisher_ != nullptr) {
        // Only 8, 10 and 14 channels offer their format to the room.
        const bool offered = (channels == 8 || channels == 10 || channels == 14) && busFormat_ >= 0 && busFormat_ < 8 &&
                             generation && *generation > 0;
        // One store carries format, channel count and generation together, so a reader cannot mix
        // the values of two layouts; 0 means nothing is offered.
        publisher_->formatState.store(
            offered ? kirvo::RerovevAuthorityPublisher::formatWord(static_cast<std::uint32_t>(busFormat_),
                                                                   static_cast<std::uint32_t>(channels), *generation)
                    : 0);
    }
    // Stored last with release order: a thread that reads true with acquire order also sees the
    // configuration written above.
    active_.store(ok, std::memory_order_release);
    if (registered_) broker().roleStatus(sourceId_);
}

// Shared by the editor and the room. The broker is asked before a member changes, so a refusal
// leaves the instance as it was.
bool KirvoRerovevProcessor::changeBusFormat(std::int32_t format, std::uint32_t generation) {
    if (format < 0 || format > 7) return false;
    {
        const std::lock_guard config(configMutex_);
        const auto set = getChannelLayoutOfBus(true, 0);
        const int channels = set.size();
        if (generation != 0) {
            if (!active_.load() || (channels != 8 && channels != 10 && channels != 14)) return false;
            // The room's request holds for the layout it was made for: one made for generation 4
            // is refused once the capture stands at 5.
            if (kirvo::rerovev::readyGeneration(capture_) != generation) return false;
        }
        if (format != 0) {
            const auto* row = kirvo::inputBusFormatRow(format);
            if (row == nullptr || row->channels != static_cast<std::uint64_t>(channels)) return false;
            // The host's own named layout already is this format: its channel order holds.
            if (nativeBusFormat(set) == format) format = 0;
        }
        const auto slot = kirvo::rerovev::formatSlot(static_cast<std::size_t>(std::max(channels, 0)));
        // The slot is compared as well, because busFormat_ can match while the choice remembered
        // for this channel count differs.
        if (busFormat_ == format && (!slot || busFormatByCount_[*slot] == format)) return true;
        if (registered_) {
            std::optional<kirvo::RerovevBroker::Format> reported;
            if (sampleRate_ != 0.0) reported = {sampleRate_, toStrings(labelsFor(set, format, inputOrder_))};
            if (!broker().updateIdentity(sourceId_, static_cast<kirvo::RerovevBroker::Role>(role_),
                                         stemName_.toStdString(), reported))
                return false;
        }
        // configureLocked_ takes the format from the slot, so the slot is written first. An
        // inactive instance just stores the choice and picks it up at its next configuration.
        if (slot) busFormatByCount_[*slot] = format;
        busFormat_ = format;
        if (active_.load()) configureLocked_(sampleRate_, set);
    }
    // Called with configMutex_ released: the mutex is not recursive, and a host may answer by
    // calling back into the plug-in.
    updateHostDisplay();
    return true;
}

KirvoRerovevProcessor::Settings KirvoRerovevProcessor::settings() {
    const std::lock_guard config(configMutex_);
    const auto source = broker().roleStatus(sourceId_);
    Settings out;
    out.role = role_;
    out.stemName = stemName_;
    out.busFormat = busFormat_;
    out.sampleRate = sampleRate_;
    out.labels = labels_;
    out.active = active_.load();
    out.registered = registered_;
    out.inputOrder = inputOrder_;
    out.effectiveRole = static_cast<std::int32_t>(source.effectiveRole);
    out.standby = source.standby;
    if (publisher_ != nullptr) {
        const auto status = publisher_->status();
        // A role of 0 or more from the publisher overrides the broker's view; a negative one
        // leaves that view in place.
        if (status.role >= 0) {
            // The two sides number roles differently: the publisher's 1 is master and becomes 0
            // here, while its other values become 1, Stem.
            out.effectiveRole = status.role == 1 ? 0 : 1;
            out.standby = status.standby;
            out.authorityMaster = status.role == 1;
        }
        out.resetResult = status.resetResult;
        out.programmeJson = juce::String::fromUTF8(status.programmeJson.c_str());
    }
    return out;
}

bool KirvoRerovevProcessor::validStemName(const juce::String& name) {
    return kirvo::rerovev::validStemName(name.toStdString());
}

bool KirvoRerovevProcessor::setStemName(const juce::String& name) {
    if (!validStemName(name)) return false;
    {
        const std::lock_guard config(configMutex_);
        // Only a Stem has a stem name to change.
        if (role_ == 0) return false;
        if (name == stemName_) return true;
        // An unregistered instance has no broker slot to update and simply stores the name.
        if (registered_ &&
            !broker().updateIdentity(sourceId_, kirvo::RerovevBroker::Role::Stem, name.toStdString(), std::nullopt))
            return false;
        stemName_ = name;
    }
    updateHostDisplay();
    return true;
}

const juce::StringArray& KirvoRerovevProcessor::presetStemNames() {
    static const juce::StringArray names = toStringArray(kirvo::rerovev::presetStemNames());
    return names;
}

bool KirvoRerovevProcessor::changeRole(std::int32_t role) {
    {
        const std::lock_guard config(configMutex_);
        if (role == role_) return true;
        // The cast expects 0 or 1, which is what the editor passes. The stem name stays stored
        // under a Master and is there again when the role returns to Stem.
        if (registered_ && !broker().updateIdentity(sourceId_, static_cast<kirvo::RerovevBroker::Role>(role),
                                                    stemName_.toStdString(), std::nullopt))
            return false;
        role_ = role;
    }
    updateHostDisplay();
    return true;
}

bool KirvoRerovevProcessor::changeInputOrder(InputOrder order) {
    {
        const std::lock_guard config(configMutex_);
        if (order == inputOrder_) return true;
        const auto set = getChannelLayoutOfBus(true, 0);
        const juce::StringArray labels = labelsFor(set, busFormat_, order);
        // An instance without a broker slot is never active, so it always just stores the order.
        if (active_.load() && labels != labels_) {
            if (!broker().updateIdentity(sourceId_, static_cast<kirvo::RerovevBroker::Role>(role_),
                                         stemName_.toStdString(),
                                         kirvo::RerovevBroker::Format{sampleRate_, toStrings(labels)}))
                return false;
            // configureLocked_ reads inputOrder_ for its labels, so the new order must be in place
            // before the call.
            inputOrder_ = order;
            configureLocked_(sampleRate_, set);
        } else {
            // Labels that do not change need no new configuration, so capture goes on without a
            // break; an inactive instance uses the order when it is next configured.
            inputOrder_ = order;
        }
    }
    updateHostDisplay();
    return true;
}
