/*
 * Checks how plugin state is packed, damaged, read back and fetched. The container tests build
 * bytes with the encoder, alter them at fixed offsets and split them again. The attribute tests
 * start from one accepted set and change single entries, then check that settings survive writing
 * and reading. The export tests parse the reply line on its own first, then run the exchange
 * against a scripted authority found through its directory.
 */
#include "codec/Framing.h"
#include "logic/RerovevSessionExport.h"
#include "logic/RerovevStateContainer.h"
#include "logic/RerovevStateFields.h"

#include "ScriptedAuthority.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kirvo::rerovev {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Overwrites `width` bytes in place, lowest first: value 3 at width 4 becomes 03 00 00 00. The
// buffer must already reach at + width.
void putLe(Bytes& b, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(RerovevStateContainer, RoundTripAndHeader) {
    const Bytes xml = bytesOf("<xml/>"), image(100, 0x5A);
    const auto container = encodeStateContainer(xml, image);
    ASSERT_TRUE(container);
    // A 28-byte header, then 6 bytes of XML and 100 of image, give 134.
    ASSERT_EQ(container->size(), 28u + xml.size() + image.size());
    // Compares the header up to the CRC at offset 24: eight bytes of magic, then little-endian
    // version 2, XML length 6 in four bytes and image length 100 (0x64) in eight.
    EXPECT_EQ(std::memcmp(container->data(), "KCPS0002\x02\0\0\0\x06\0\0\0\x64\0\0\0\0\0\0\0", 24), 0);
    const auto parts = splitState(container->data(), container->size());
    ASSERT_TRUE(parts);
    EXPECT_EQ(Bytes(parts->xml.begin(), parts->xml.end()), xml);
    EXPECT_EQ(Bytes(parts->image.begin(), parts->image.end()), image);

    // Shares seven characters with the magic and differs at the eighth, so a shorter comparison
    // would wrongly take it for a container.
    const Bytes plain = bytesOf("KCPS000 plain XML bytes");
    const auto whole = splitState(plain.data(), plain.size());
    ASSERT_TRUE(whole) << "without the magic the whole state is XML";
    EXPECT_EQ(whole->xml.size(), plain.size());
    EXPECT_TRUE(whole->image.empty());
    // Zero bytes are refused rather than read as empty XML.
    EXPECT_FALSE(splitState(plain.data(), 0));

    EXPECT_FALSE(encodeStateContainer(xml, Bytes(23))) << "an image below 24 bytes is no session";
    EXPECT_FALSE(encodeStateContainer(Bytes(kMaxStateXmlBytes + 1, 1), image)) << "XML above 1 MiB goes alone";
    EXPECT_FALSE(encodeStateContainer({}, image));
}

// Damage to a sealed container, and the CRC sealed again where the case is about a field.
TEST(RerovevStateContainer, DamagedContainersAreRejected) {
    const Bytes xml = bytesOf("<KirvoRerovev/>"), image(64, 0x33);
    const Bytes good = *encodeStateContainer(xml, image);
    // The CRC covers the bytes from offset 28 on, so edits to header fields leave it valid;
    // resealing counts for the cases that add or drop a payload byte. The input must hold the full
    // header, or the subtraction would wrap.
    const auto reseal = [](Bytes b) {
        putLe(b, 24, codec::crc32(b.data() + 28, b.size() - 28), 4);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
    };
    // Works on a copy, so one case's damage does not reach the next.
    const auto edit = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const Case cases[] = {
        {"intact", good, true},
        {"an XML byte changed", edit([](Bytes& b) { b[30] ^= 1; }), false},
        {"an image byte changed", edit([](Bytes& b) { b.back() ^= 0x80; }), false},
        {"the CRC changed", edit([](Bytes& b) { b[24] ^= 1; }), false},
        {"version 3", reseal(edit([](Bytes& b) { putLe(b, 8, 3, 4); })), false},
        {"XML length 0", reseal(edit([](Bytes& b) {
             // The image length takes over the whole payload here, so the lengths still add up and
             // the zero XML length is the one thing left to refuse.
             putLe(b, 12, 0, 4);
             putLe(b, 16, b.size() - 28, 8);
         })),
         false},
        {"XML length above 1 MiB", reseal(edit([](Bytes& b) { putLe(b, 12, kMaxStateXmlBytes + 1, 4); })), false},
        {"session length above 512 MiB", reseal(edit([](Bytes& b) { putLe(b, 16, kMaxSessionImageBytes + 1, 8); })),
         false},
        {"a trailing byte", reseal(edit([](Bytes& b) { b.push_back(0); })), false},
        {"a byte short", reseal(edit([](Bytes& b) { b.pop_back(); })), false},
        {"header cut", Bytes(good.begin(), good.begin() + 27), false},
        {"m = 0, all XML", reseal(edit([](Bytes& b) {
             // The 15 XML bytes and 64 image bytes make a payload of 79, which becomes the XML
             // length while the image length is 0. The reader accepts this, although the encoder
             // refuses an empty image.
             putLe(b, 12, b.size() - 28, 4);
             putLe(b, 16, 0, 8);
         })),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(splitState(c.bytes.data(), c.bytes.size()).has_value(), c.accepted) << c.what;
}

std::vector<StateAttribute> savedMaster() {
    return {{"version", "1"},     {"role", "Master"},   {"stemName", "Stem 1"}, {"busFormat", "0"}, {"busFormat8", "0"},
            {"busFormat10", "0"}, {"busFormat12", "0"}, {"busFormat14", "0"},   {"inputOrder", "0"}};
}

// Replaces an attribute by removing it and appending the new value, or just removes it when the
// value is null. The name match is exact, so "Version" is added beside "version". Replaced entries
// move to the end, so the cases do not depend on attribute order.
std::vector<StateAttribute> with(std::vector<StateAttribute> a, const std::string& name, const char* value) {
    std::erase_if(a, [&](const StateAttribute& x) { return x.first == name; });
    if (value != nullptr) a.emplace_back(name, value);
    return a;
}

TEST(RerovevStateAttributes, TheTablesRules) {
    struct Case {
        const char* what;
        std::vector<StateAttribute> attributes;
        bool accepted;
    };
    const auto base = savedMaster();
    // Numbers are read from their leading digits: " 1.5beta" passes as version 1 and "x" reads as
    // 0. 4294967303 is 2^32 + 7, which would pass as format 7 if it were cut to 32 bits. A
    // per-count format must be 0 or fit its channel count, so busFormat8 takes 2 but not 3.
    const Case cases[] = {
        {"as saved", base, true},
        {"version missing", with(base, "version", nullptr), false},
        {"version 2", with(base, "version", "2"), false},
        {"version leading decimal", with(base, "version", " 1.5beta"), true},
        {"role master in lower case", with(base, "role", "master"), false},
        {"role missing", with(base, "role", nullptr), false},
        {"role Stem", with(base, "role", "Stem"), true},
        {"stem name missing reads as empty", with(base, "stemName", nullptr), false},
        {"stem name of spaces", with(base, "stemName", "   "), false},
        {"busFormat missing", with(base, "busFormat", nullptr), false},
        {"busFormat 8", with(base, "busFormat", "8"), false},
        {"busFormat -1", with(base, "busFormat", "-1"), false},
        {"busFormat without digits reads 0", with(base, "busFormat", "x"), true},
        {"busFormat huge", with(base, "busFormat", "4294967303"), false},
        {"busFormat8 3 has 10 channels", with(base, "busFormat8", "3"), false},
        {"busFormat8 2", with(base, "busFormat8", "2"), true},
        {"busFormat8 0", with(with(base, "busFormat", "7"), "busFormat8", "0"), true},
        {"busFormat14 7", with(base, "busFormat14", "7"), false},
        {"busFormat12 7", with(base, "busFormat12", "7"), true},
        {"busFormat10 -3", with(base, "busFormat10", "-3"), false},
        {"inputOrder 2", with(base, "inputOrder", "2"), false},
        {"inputOrder 1", with(base, "inputOrder", "1"), true},
        {"an attribute name in another case is another attribute", with(base, "Version", "2"), true},
        {"Version instead of version", with(with(base, "version", nullptr), "Version", "1"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(readStateAttributes(c.attributes).has_value(), c.accepted) << c.what;
}

TEST(RerovevStateAttributes, MissingPerCountFormatsFollowBusFormat) {
    // With the per-count attributes gone, busFormat 7 fills the one slot it fits, 12 channels at
    // index 2, and the others fall back to 0.
    const auto sevenAlone = readStateAttributes(
        with(with(with(with(with(savedMaster(), "busFormat", "7"), "busFormat8", nullptr), "busFormat10", nullptr),
                  "busFormat12", nullptr),
             "busFormat14", nullptr));
    ASSERT_TRUE(sevenAlone);
    EXPECT_EQ(sevenAlone->busFormat, 7);
    EXPECT_EQ(sevenAlone->busFormatByCount, (std::array<InputBusFormat, 4>{0, 0, 7, 0}));
    const auto noOrder = readStateAttributes(with(savedMaster(), "inputOrder", nullptr));
    ASSERT_TRUE(noOrder);
    EXPECT_EQ(noOrder->inputOrder, kHostOrder);
}

TEST(RerovevStateAttributes, TransportSyncOnlyForAMasterAndOnlyWhenItParses) {
    using Mode = RerovevTransportSync::Mode;
    // Dereferences the result without a check, so these calls rely on the set being accepted even
    // when the sync text is unknown or belongs to a Stem; just the mode is dropped.
    const auto read = [](const char* role, const char* sync) {
        return readStateAttributes(with(with(savedMaster(), "role", role), "transportSync", sync))->transportSync;
    };
    EXPECT_EQ(read("Master", "continuous"), Mode::Continuous);
    EXPECT_EQ(read("Master", "pause-reset"), Mode::PauseReset);
    EXPECT_FALSE(read("Master", "Pause")) << "a capital letter is another text";
    EXPECT_FALSE(read("Stem", "continuous")) << "a Stem's mode is ignored";
}

TEST(RerovevStateAttributes, WrittenInOrderAndReadBack) {
    SavedSettings s;
    s.role = 1;
    s.stemName = "Dialogue";
    s.busFormat = 2;
    // Slots stand for 8, 10, 12 and 14 channels, and each value fits its count; a format in the
    // wrong slot would be refused on reading.
    s.busFormatByCount = {2, 3, 7, 6};
    s.inputOrder = kFlatSmpteOrder;
    const auto written = stateAttributes(s);
    std::string names;
    for (const auto& [name, value] : written) names += name + " ";
    // The sync mode has not been set yet, so its attribute is left out; once set with role 0
    // below, it comes last.
    EXPECT_EQ(names, "version role stemName busFormat busFormat8 busFormat10 busFormat12 busFormat14 inputOrder ");
    const auto back = readStateAttributes(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->role, 1);
    EXPECT_EQ(back->stemName, "Dialogue");
    EXPECT_EQ(back->busFormatByCount, s.busFormatByCount);
    EXPECT_EQ(back->inputOrder, kFlatSmpteOrder);

    s.role = 0;
    s.transportSync = RerovevTransportSync::Mode::Continuous;
    EXPECT_EQ(stateAttributes(s).back(), (StateAttribute{"transportSync", "continuous"}));
    // Letter case is ignored in the element name, unlike in attribute names, but the whole name
    // must match.
    EXPECT_TRUE(isStateElementName("kirvoREROVEV"));
    EXPECT_FALSE(isStateElementName("KirvoRerovev2"));
}

TEST(RerovevStateExport, StateLineLengths) {
    struct Case {
        const char* line;
        std::optional<std::uint64_t> n;
    };
    // The length runs from 24 to 536870912 (512 MiB), both included, and leading zeros are
    // allowed. A sign, a trailing carriage return, a space in place of the tab or a number too
    // large for 64 bits gives no length.
    const Case cases[] = {
        {"STATE\t24", 24},
        {"STATE\t0000536870912", 536870912},
        {"STATE\t23", std::nullopt},
        {"STATE\t536870913", std::nullopt},
        {"STATE\t", std::nullopt},
        {"STATE\t+30", std::nullopt},
        {"STATE 30", std::nullopt},
        {"STATE\t30\r", std::nullopt},
        {"ERR unavailable", std::nullopt},
        {"STATE\t99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sessionStateLength(c.line), c.n) << c.line;
}

TEST(RerovevStateExport, OneExchangeOnItsOwnConnection) {
    test::ScriptedAuthority authority("rerovev:x");
    const std::string image(40, '\x11');
    // The body follows the line feed directly, and its 40 bytes match the announced length.
    authority.answer("Q", test::ScriptedAuthority::fixed("STATE\t40\n" + image));
    const auto got = exportSession(authority.directory(), "rerovev:abc");
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), image);
    const auto q = authority.received("Q");
    // The size is asserted before q[0] is read, and it also shows that one export sends a single
    // request.
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].line, "Q\trerovev:abc\t-");

    authority.answer("Q", test::ScriptedAuthority::fixed("ERR unavailable"));
    EXPECT_FALSE(exportSession(authority.directory(), "rerovev:abc"));
    // The connection closes before all n bytes arrive.
    authority.answer("Q", test::ScriptedAuthority::fixed("STATE\t4000\n" + image +
                                                         std::string(test::ScriptedAuthority::kThenClose)));
    // 4000 bytes were announced but 40 arrive, and the partial image must not be returned.
    EXPECT_FALSE(exportSession(authority.directory(), "rerovev:abc"));
    // An empty directory has no authority to connect to, which must end as a plain failure.
    test::TempDir nobody;
    EXPECT_FALSE(exportSession(nobody.path(), "rerovev:abc"));
}

} // namespace
} // namespace kirvo::rerovev
