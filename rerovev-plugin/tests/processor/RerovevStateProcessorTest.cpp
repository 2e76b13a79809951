#include "ProcessorFixture.h"
#include "codec/Framing.h"
#include "logic/RerovevStateContainer.h"

#include <cstring>

namespace {

using namespace kirvo::test;
using RerovevStateProcessor = ProcessorTest;
using Mode = kirvo::RerovevTransportSync::Mode;

const char* const kSavedMaster[][2] = {{"version", "1"},     {"role", "Master"},   {"stemName", "Stem 1"},
                                       {"busFormat", "0"},   {"busFormat8", "0"},  {"busFormat10", "0"},
                                       {"busFormat12", "0"}, {"busFormat14", "0"}, {"inputOrder", "0"}};

// A saved element with the given attributes changed (a null value removes one).
juce::MemoryBlock stateXml(std::initializer_list<std::pair<const char*, const char*>> changes = {},
                           const char* element = "KirvoRerovev") {
    juce::XmlElement xml(element);
    for (const auto& [name, value] : kSavedMaster) xml.setAttribute(name, value);
    for (const auto& [name, value] : changes) {
        if (value == nullptr)
            xml.removeAttribute(name);
        else
            xml.setAttribute(name, value);
    }
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(xml, out);
    return out;
}

void restore(KirvoRerovevProcessor& p, const juce::MemoryBlock& state) {
    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

std::unique_ptr<juce::XmlElement> savedXml(const juce::MemoryBlock& state) {
    const auto parts = kirvo::rerovev::splitState(static_cast<const std::uint8_t*>(state.getData()), state.getSize());
    return parts ? juce::AudioProcessor::getXmlFromBinary(parts->xml.data(), static_cast<int>(parts->xml.size()))
                 : nullptr;
}

bool isContainer(const juce::MemoryBlock& state) {
    return state.getSize() >= 8 && std::memcmp(state.getData(), "KCPS0002", 8) == 0;
}

// Counts the host notifications.
struct Notices : juce::AudioProcessorListener {
    int changes = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override { ++changes; }
};

TEST_F(RerovevStateProcessor, AStemRenamesOnceAndAMasterNever) {
    auto p = make(S::stereo(), 48000.0);
    Notices notices;
    p->addListener(&notices);
    EXPECT_FALSE(p->setStemName("Dialogue")) << "a Master";
    restore(*p, stateXml({{"role", "Stem"}}));
    ASSERT_EQ(p->settings().role, 1);
    EXPECT_EQ(notices.changes, 0) << "a restore does not notify the host";
    EXPECT_TRUE(p->setStemName("Dialogue"));
    EXPECT_EQ(notices.changes, 1);
    EXPECT_TRUE(p->setStemName("Dialogue")) << "the same name again";
    EXPECT_EQ(notices.changes, 1) << "without a host notice";
    EXPECT_FALSE(p->setStemName("Dia\tlogue"));
    EXPECT_EQ(p->settings().stemName, "Dialogue");
    p->removeListener(&notices);
}

TEST_F(RerovevStateProcessor, RejectedStatesChangeNothing) {
    auto p = make(S::discreteChannels(12), 48000.0);
    const auto before = p->settings();
    for (const auto& state : {stateXml({{"role", "master"}}), stateXml({{"busFormat8", "3"}}),
                              stateXml({{"inputOrder", "2"}}), stateXml({{"role", "Stem"}}, "KirvoMeter")}) {
        restore(*p, state);
        const auto after = p->settings();
        EXPECT_EQ(after.role, before.role);
        EXPECT_EQ(after.busFormat, before.busFormat);
        EXPECT_EQ(after.inputOrder, before.inputOrder);
        EXPECT_EQ(after.labels, before.labels);
    }
    // The element name in another case, "busFormat" 7 alone: the 12-channel entry applies at once.
    restore(*p, stateXml({{"busFormat", "7"},
                          {"busFormat8", nullptr},
                          {"busFormat10", nullptr},
                          {"busFormat12", nullptr},
                          {"busFormat14", nullptr},
                          {"role", "Stem"}},
                         "KIRVOrerovev"));
    const auto s = p->settings();
    EXPECT_EQ(s.role, 1);
    EXPECT_EQ(s.busFormat, 7);
    EXPECT_EQ(s.labels, split("L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr"));
    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    const auto xml = savedXml(saved);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("busFormat8"), "0");
    EXPECT_EQ(xml->getStringAttribute("busFormat12"), "7");
    EXPECT_EQ(xml->getStringAttribute("busFormat14"), "0");
}

TEST_F(RerovevStateProcessor, AStemAndAnUnconfirmedMasterSavePlainXml) {
    Connected c;
    c.connect(make(S::stereo(), 48000.0, c.authority.directory()));
    auto& p = *c.processor;
    ASSERT_TRUE(waitUntil([&] { return p.publisher()->role.load() == 1; }));
    restore(p, stateXml({{"role", "Stem"}, {"stemName", "Music"}}));
    juce::MemoryBlock stem;
    p.getStateInformation(stem);
    EXPECT_FALSE(isContainer(stem));
    const auto xml = savedXml(stem);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "KirvoRerovev");
    EXPECT_EQ(xml->getStringAttribute("role"), "Stem");
    EXPECT_EQ(xml->getStringAttribute("stemName"), "Music");
    EXPECT_FALSE(xml->hasAttribute("transportSync"));
    EXPECT_TRUE(c.authority.received("Q").empty()) << "a Stem does not ask";

    // A Master the authority keeps on standby.
    Connected standby;
    standby.authority.answer("Q", ScriptedAuthority::fixed("STATE\t24\n" + std::string(24, 'i')));
    standby.connect(make(S::stereo(), 48000.0, standby.authority.directory()));
    auto& m = *standby.processor;
    standby.authority.answer("P", ScriptedAuthority::fixed("ROLE\t" + m.sourceId() + "\tS\t1"));
    ASSERT_TRUE(waitUntil([&] { return m.publisher()->role.load() == 0; }));
    juce::MemoryBlock master;
    m.getStateInformation(master);
    EXPECT_FALSE(isContainer(master));
    EXPECT_EQ(savedXml(master)->getStringAttribute("role"), "Master");
    EXPECT_TRUE(standby.authority.received("Q").empty()) << "an unconfirmed Master does not ask";
}

TEST_F(RerovevStateProcessor, AConfirmedMastersContainerRestoresTheSettingsAndTheSession) {
    std::string image(4096, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
    Connected first;
    first.authority.answer("Q", ScriptedAuthority::fixed("STATE\t4096\n" + image));
    first.authority.answer("N", ScriptedAuthority::fixed("OK"));
    first.connect(make(S::discreteChannels(8), 48000.0, first.authority.directory()));
    auto& p = *first.processor;
    ASSERT_TRUE(p.changeBusFormat(2, 0));
    p.publisher()->requestTransportSync(Mode::Continuous);
    ASSERT_TRUE(waitUntil([&] { return p.publisher()->role.load() == 1; }));
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    ASSERT_TRUE(isContainer(saved));
    const auto q = first.authority.received("Q");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].line, "Q\t" + p.sourceId() + "\t-");
    EXPECT_EQ(savedXml(saved)->getStringAttribute("transportSync"), "continuous");

    Connected second;
    second.connect(make(S::discreteChannels(8), 48000.0, second.authority.directory()));
    auto& q2 = *second.processor;
    ASSERT_TRUE(waitUntil([&] { return q2.publisher()->role.load() == 1; }));
    restore(q2, saved);
    EXPECT_EQ(q2.settings().busFormat, 2);
    EXPECT_EQ(q2.settings().labels, split("L R C LFE Ls Rs Ltm Rtm"));
    EXPECT_EQ(q2.publisher()->transportSync.load(), static_cast<int>(Mode::Continuous));
    ASSERT_TRUE(waitUntil([&] { return !second.authority.received("I").empty(); }));
    const auto words = second.authority.received();
    const auto x = std::find_if(words.begin(), words.end(), [](const Received& r) { return r.word() == "X"; });
    const auto i = std::find_if(words.begin(), words.end(), [](const Received& r) { return r.word() == "I"; });
    EXPECT_LT(x - words.begin(), i - words.begin()) << "the room is reset before the import";
    EXPECT_EQ(i->line, "I\t" + q2.sourceId() + "\t4096");
    EXPECT_EQ(i->payload, image) << "the same bytes";

    // A Stem's state with an image is refused whole.
    juce::MemoryBlock stemXml = stateXml({{"role", "Stem"}});
    const auto container =
        kirvo::rerovev::encodeStateContainer({static_cast<const std::uint8_t*>(stemXml.getData()), stemXml.getSize()},
                                             {reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
    restore(q2, juce::MemoryBlock(container->data(), container->size()));
    EXPECT_EQ(q2.settings().role, 0);
}

TEST_F(RerovevStateProcessor, AnActiveConfirmedMasterWithAnEmptySessionResetsTheRoom) {
    Connected c;
    c.authority.answer("N", [](const Received& r) { return r.fields().size() == 3 ? "OK" : "SYNC\tcontinuous"; });
    c.connect(make(S::stereo(), 48000.0, c.authority.directory()));
    auto& p = *c.processor;
    const auto continuous = static_cast<int>(Mode::Continuous);
    ASSERT_TRUE(waitUntil([&] { return p.publisher()->transportSync.load() == continuous; }));
    // A container whose session length is 0 holds no image.
    const juce::MemoryBlock xml = stateXml({{"transportSync", "Pause"}});
    std::vector<std::uint8_t> empty(kirvo::rerovev::kStateHeaderBytes);
    std::memcpy(empty.data(), "KCPS0002\x02\0\0\0", 12);
    for (std::size_t i = 0; i < 4; ++i) empty[12 + i] = static_cast<std::uint8_t>(xml.getSize() >> (8 * i));
    const auto* x = static_cast<const std::uint8_t*>(xml.getData());
    empty.insert(empty.end(), x, x + xml.getSize());
    const std::uint32_t crc = kirvo::codec::crc32(x, xml.getSize());
    for (std::size_t i = 0; i < 4; ++i) empty[24 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    restore(p, juce::MemoryBlock(empty.data(), empty.size()));
    EXPECT_EQ(p.publisher()->transportSync.load(), continuous) << "\"Pause\" is no mode";
    EXPECT_TRUE(waitUntil([&] { return !c.authority.received("X").empty(); }));
    EXPECT_TRUE(c.authority.received("I").empty());

    // A Stem's mode is ignored.
    restore(p, stateXml({{"role", "Stem"}, {"transportSync", "pause"}}));
    EXPECT_EQ(p.publisher()->transportSync.load(), continuous);
    restore(p, stateXml({{"transportSync", "pause"}}));
    EXPECT_EQ(p.publisher()->transportSync.load(), static_cast<int>(Mode::Pause)) << "a Master's mode applies";
}

} // namespace
