/*
 * Takes the meter's state through JUCE's binary XML and back. One test reads what meterStateXml
 * wrote; others build elements by hand, with attributes missing or malformed. Settings fall back
 * to defaults, while the identity is kept as text and judged separately by
 * plainIdentityGeneration, so a bad identity does not make the state unreadable.
 */
#include "MeterStateXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kirvo::plugin {
namespace {

using Mode = RerovevTransportSync::Mode;
// Mixes lower and upper case on purpose of the comparison below: the text must come back without
// any change of case.
const std::string kSource = "plugin:0123456789abcdef0123456789ABCDEF";

state::Bytes binary(const juce::XmlElement& xml) {
    juce::MemoryBlock block;
    // Adds the binary header that the reader expects around the XML text; plain XML bytes would
    // not do.
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    return state::Bytes(bytes, bytes + block.getSize());
}

/// An element of `name` with the given attributes, in binary XML.
state::Bytes element(const std::map<std::string, std::string>& attributes, const char* name = "KirvoMeter") {
    juce::XmlElement xml(name);
    // Values are set as text, so a case can hold forms such as 01 or -1 that a number could not.
    for (const auto& [key, value] : attributes) xml.setAttribute(juce::Identifier(key), juce::String(value));
    return binary(xml);
}

std::optional<ReadMeterState> read(const state::Bytes& bytes) {
    return readMeterStateXml(bytes.data(), bytes.size());
}

TEST(MeterStateXml, WrittenElementReadsBackWithItsIdentityAndSettings) {
    MeterStateFields fields{kSource, 42, R"({"a":"b"})", Mode::PauseReset, 1200, 700};
    for (const bool emergency : {false, true}) {
        const auto back = read(meterStateXml(fields, emergency));
        ASSERT_TRUE(back);
        // The emergency form is marked by version 2 instead of 3. Both are above one, so the
        // identity still yields generation 42 in either.
        EXPECT_EQ(back->version, emergency ? 2 : 3);
        EXPECT_EQ(back->sourceIdText, kSource);
        EXPECT_EQ(back->nextGenerationText, "42");
        EXPECT_EQ(back->fields.storage, fields.storage);
        EXPECT_EQ(back->fields.sync, Mode::PauseReset);
        EXPECT_EQ(back->fields.width, 1200);
        EXPECT_EQ(back->fields.height, 700);
        EXPECT_EQ(plainIdentityGeneration(*back), 42u);
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary(meterStateXml(fields, true).data(), 200000);
    ASSERT_NE(xml, nullptr);
    // Besides the lower version, the emergency form carries this attribute.
    EXPECT_EQ(xml->getStringAttribute("historyIncomplete"), "1");
}

TEST(MeterStateXml, SettingsTakeTheirDefaultsAndMinimums) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> attributes;
        int width, height;
        Mode sync;
        std::string storage;
    };
    // 1000 by 620 is both the default and the minimum: a width of 800 is raised to 1000 and a
    // missing height becomes 620, while 1300 by 900 stays. Sync words are case-sensitive, so
    // Continuous falls back to Pause.
    const Case cases[] = {
        {"nothing", {}, 1000, 620, Mode::Pause, ""},
        {"small width, no height", {{"w", "800"}}, 1000, 620, Mode::Pause, ""},
        {"larger size kept", {{"w", "1300"}, {"h", "900"}}, 1300, 900, Mode::Pause, ""},
        {"unknown sync word", {{"transportSync", "Continuous"}}, 1000, 620, Mode::Pause, ""},
        {"continuous", {{"transportSync", "continuous"}, {"storage", "{}"}}, 1000, 620, Mode::Continuous, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto back = read(element(c.attributes));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->fields.width, c.width);
        EXPECT_EQ(back->fields.height, c.height);
        EXPECT_EQ(back->fields.sync, c.sync);
        EXPECT_EQ(back->fields.storage, c.storage);
    }
}

TEST(MeterStateXml, PlainIdentityNeedsAVersionAboveOneAndBothAttributesValid) {
    struct Case {
        std::string version, source, next;
        std::optional<std::uint64_t> expected;
    };
    // The generation must be a plain decimal above zero, with no sign or leading zero. The largest
    // 64-bit value, 18446744073709551615, is refused and the one below it accepted. The fourth
    // case drops the last hex digit of the source id, which makes the id invalid.
    const Case cases[] = {
        {"2", kSource, "7", 7},   {"3", kSource, "18446744073709551614", 18446744073709551614ULL},
        {"1", kSource, "7", {}},  {"3", kSource.substr(0, kSource.size() - 1), "7", {}},
        {"3", kSource, "0", {}},  {"3", kSource, "01", {}},
        {"3", kSource, "-1", {}}, {"3", kSource, "18446744073709551615", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " " + c.source + " " + c.next);
        const auto back = read(
            element({{"version", c.version}, {"programmeSourceId", c.source}, {"nextProgrammeGeneration", c.next}}));
        // The element reads in each case; only the identity is missing when an attribute is bad.
        ASSERT_TRUE(back);
        EXPECT_EQ(plainIdentityGeneration(*back), c.expected);
    }
}

TEST(MeterStateXml, OnlyAKirvoMeterElementIsRead) {
    // The element name is matched without regard to case.
    EXPECT_TRUE(read(element({}, "kirvometer")));
    EXPECT_FALSE(read(element({}, "OtherMeter")));
    // These bytes do not start with the header of JUCE's binary XML, so no element can be found in
    // them.
    const state::Bytes foreign{'K', 'M', 'D', 'A', 'W', '0', '0', '2', 0, 1, 2, 3};
    EXPECT_FALSE(read(foreign));
    EXPECT_FALSE(readMeterStateXml(nullptr, 0));
}

TEST(MeterStateXml, FreeRunClockComesFromThePagePreferences) {
    // The preferences are JSON inside a JSON string, so they are parsed twice. Only the
    // kirvo-meter-ui-v2 key counts, and a missing key, inner text that is not JSON or empty
    // storage all mean false.
    const std::pair<std::string, bool> cases[] = {
        {R"({"kirvo-meter-ui-v2":"{\"meteringClock\":\"free-run\"}"})", true},
        {R"({"kirvo-meter-ui-v2":"{\"meteringClock\":\"tc-lock\"}"})", false},
        {R"({"kirvo-meter-ui-v2":"{}"})", false},
        {R"({"other":"{\"meteringClock\":\"free-run\"}"})", false},
        {R"({"kirvo-meter-ui-v2":"not json"})", false},
        {"", false},
    };
    for (const auto& [json, freeRun] : cases) EXPECT_EQ(storageSaysFreeRun(json), freeRun) << json;
}

} // namespace
} // namespace kirvo::plugin
