// The programme request readers on arbitrary JSON: the strict reader accepts exactly the texts
// the decimal writer makes, and on a refusal out holds either its old value or the value of the
// text's leading digits; the lenient reader agrees with it wherever the strict one accepts.

#include "logic/replies/ProgrammeFields.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::uint64_t kUntouched = 0x5a5a5a5a5a5a5a5aull;

void check(bool ok) {
    if (!ok) std::abort();
}

void readField(const kirvo::JsonValue& value) {
    std::uint64_t strict = kUntouched;
    const bool strictOk = kirvo::timelineDecimalField(value, strict);
    const std::string* text = value.string();
    if (strictOk) {
        check(text && *text == kirvo::programmeWireDecimal(strict));
        std::uint64_t lenient = kUntouched;
        check(kirvo::unsignedField(value, lenient) && lenient == strict);
    } else if (strict != kUntouched) {
        // Only a leading run of digits may have been read, and it is the text's own prefix.
        const std::string digits = kirvo::programmeWireDecimal(strict);
        check(text && text->size() > digits.size() && text->compare(0, digits.size(), digits) == 0);
    }
    std::uint64_t lenient = kUntouched;
    if (kirvo::unsignedField(value, lenient) && text) {
        check(!text->empty() && text->find_first_not_of("0123456789") == std::string::npos);
    }
    (void)kirvo::textField(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = kirvo::JsonValue::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    readField(*value);
    if (const auto* members = value->object()) {
        for (const auto& member : *members) readField(member.value);
        kirvo::plugin::ProgrammeLiveSnapshotKey key;
        key.archiveEpoch = kUntouched;
        const bool ok = kirvo::timelineKeyFromRequest(*value, key);
        check(ok || key.archiveEpoch == kUntouched);
        check(key.sourceId == kirvo::textField(kirvo::requestField(*value, "sourceId")));
    }
    return 0;
}
