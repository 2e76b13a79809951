// The JSON text writer on arbitrary bytes: every string it writes must read back as valid JSON,
// well-formed UTF-8 must come back unchanged, and the number forms must equal printf's.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json/JsonWriter.h"
#include "tests/json/StrictJson.h"

namespace {

// Checks one sequence at a time: the lead byte fixes how many continuation bytes follow and, for
// four leads, narrows the range of the second byte. C0 and C1 are refused because they could only
// start overlong forms.
bool wellFormedUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t need = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            // E0 needs A0 or more to rule out overlong forms; ED stops at 9F to keep out
            // surrogates.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            // F0 below 90 would be overlong, and F4 above 8F would pass U+10FFFF.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= need; ++k) {
            // A sequence cut off by the end of the string is malformed: E2 82 alone fails at k =
            // 2.
            if (i + k >= s.size()) return false;
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        i += need + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string out;
    kirvo::JsonWriter(out).string(in);
    const auto parsed = kirvo::test::StrictJsonReader::parse(out);
    if (!parsed || parsed->kind != kirvo::test::JsonValue::Kind::string) std::abort();
    // Malformed input must still give a parsable string, but its text is not compared.
    if (wellFormedUtf8(in) && parsed->text != in) std::abort();

    if (size >= 9) {
        double v;
        std::memcpy(&v, data, sizeof v);
        // Byte 8 gives 1 to 17 significant digits: 20 gives 4.
        const int digits = 1 + data[8] % 17;
        char got[kirvo::JsonWriter::kMaxNumberChars];
        const std::size_t n = kirvo::JsonWriter::formatGeneral(v, digits, got);
        if (kirvo::JsonWriter::isFinite(v)) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.*g", digits, v);
            if (std::string_view(got, n) != expected) std::abort();
        } else if (std::string_view(got, n) != "null") {
            std::abort();
        }
    }
    return 0;
}
