// The saved state: the element "KirvoRerovev", and for the room master its session image in the
// "KCPS0002" container.
#include "RerovevProcessor.h"

#include "logic/RerovevSessionExport.h"
#include "logic/RerovevStateContainer.h"
#include "logic/RerovevStateFields.h"

#include <new>

namespace {

kirvo::RerovevBroker& broker() {
    return kirvo::RerovevBroker::instance();
}

} // namespace

// Writes the plain XML first and swaps in the container only when a confirmed room master has a
// session to export, so both early returns still leave the host a complete state.
void KirvoRerovevProcessor::getStateInformation(juce::MemoryBlock& destData) {
    // Held through the exchange with the authority: up to 30 s per send or receive when it stops
    // answering.
    const std::lock_guard config(configMutex_);
    kirvo::rerovev::SavedSettings saved{
        role_, stemName_.toStdString(), busFormat_, busFormatByCount_, inputOrder_, std::nullopt};
    // A negative value in the publisher means there is no mode to store; the field then stays
    // empty.
    if (role_ == 0 && publisher_ != nullptr && publisher_->transportSync.load() >= 0)
        saved.transportSync = static_cast<kirvo::RerovevTransportSync::Mode>(publisher_->transportSync.load());
    juce::XmlElement element(
        juce::String(kirvo::rerovev::kStateElementName.data(), kirvo::rerovev::kStateElementName.size()));
    for (const auto& [name, value] : kirvo::rerovev::stateAttributes(saved))
        element.setAttribute(juce::Identifier(name.c_str()), juce::String::fromUTF8(value.c_str()));
    juce::MemoryBlock xml;
    copyXmlToBinary(element, xml);
    destData = xml;
    // Two numberings meet here: role_ is the setting, where 0 is the master, while the publisher's
    // role is what the room confirmed, where 1 is the master.
    if (role_ != 0 || publisher_ == nullptr || publisher_->role.load() != 1) return;
    try {
        const auto image = kirvo::rerovev::exportSession(directory_, sourceId_);
        if (!image) return;
        const auto container = kirvo::rerovev::encodeStateContainer(
            {static_cast<const std::uint8_t*>(xml.getData()), xml.getSize()}, *image);
        // Without a container the XML set above stands.
        if (container) destData.replaceAll(container->data(), container->size());
    } catch (const std::bad_alloc&) {
        destData = xml; // saving never fails towards the host
    }
}

// Parses, checks and copies before taking the lock, and asks the broker before changing a member,
// so a state that is turned down leaves the current settings as they were.
void KirvoRerovevProcessor::setStateInformation(const void* data, int sizeInBytes) {
    if (data == nullptr || sizeInBytes <= 0) return;
    const auto parts =
        kirvo::rerovev::splitState(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(sizeInBytes));
    if (!parts) return;
    const auto xml = getXmlFromBinary(parts->xml.data(), static_cast<int>(parts->xml.size()));
    if (xml == nullptr || !kirvo::rerovev::isStateElementName(xml->getTagName().toStdString())) return;
    std::vector<kirvo::rerovev::StateAttribute> attributes;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        attributes.emplace_back(xml->getAttributeName(i).toStdString(), xml->getAttributeValue(i).toStdString());
    const auto saved = kirvo::rerovev::readStateAttributes(attributes);
    if (!saved) return;
    const bool master = saved->role == 0;
    // Only a room master has a session to give back.
    if (!master && !parts->image.empty()) return;
    // An own copy, because it is moved into the publisher at the end; it stays empty when the
    // state carries no session.
    std::vector<std::uint8_t> image;
    try {
        image.assign(parts->image.begin(), parts->image.end());
    } catch (const std::bad_alloc&) {
        return;
    }

    const std::lock_guard config(configMutex_);
    const auto set = getChannelLayoutOfBus(true, 0);
    const bool active = active_.load();
    // The clamp keeps a negative size from becoming a huge count in the cast.
    const auto slot = kirvo::rerovev::formatSlot(static_cast<std::size_t>(std::max(set.size(), 0)));
    // While active, the format follows the current channel count: its slot picks the saved entry,
    // and a count without a slot gets 0. While inactive, the saved format is taken as it is.
    const kirvo::InputBusFormat effective = !active ? saved->busFormat : slot ? saved->busFormatByCount[*slot] : 0;
    // Stays empty while inactive, so the broker then gets the role and name without a format.
    std::optional<kirvo::RerovevBroker::Format> reported;
    if (active) {
        std::vector<std::string> labels;
        for (const auto& label : labelsFor(set, effective, saved->inputOrder)) labels.push_back(label.toStdString());
        reported = kirvo::RerovevBroker::Format{sampleRate_, std::move(labels)};
    }
    if (registered_ && !broker().updateIdentity(sourceId_, static_cast<kirvo::RerovevBroker::Role>(saved->role),
                                                saved->stemName, reported))
        return;
    role_ = saved->role;
    stemName_ = juce::String::fromUTF8(saved->stemName.c_str());
    busFormatByCount_ = saved->busFormatByCount;
    busFormat_ = effective;
    inputOrder_ = saved->inputOrder;
    if (active) {
        // Called with configMutex_ held and after the members above have their new values.
        configureLocked_(sampleRate_, set);
        // A confirmed master restored without a session starts the room afresh.
        if (master && image.empty() && publisher_ != nullptr && publisher_->role.load() == 1)
            publisher_->requestReset();
    }
    // The reset above needs an empty image and the import a filled one, so one restore never asks
    // for both.
    if (master && publisher_ != nullptr) {
        if (saved->transportSync) publisher_->requestTransportSync(*saved->transportSync);
        if (!image.empty()) publisher_->queueSessionImport(std::move(image));
    }
}
