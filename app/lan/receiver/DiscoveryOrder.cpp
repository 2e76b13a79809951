/*
 * Builds the name key that discovered rooms are sorted by, and compares two rooms with it. Keys
 * are computed beforehand and passed in, so comparing needs no Unicode work.
 */
#include "lan/receiver/DiscoveryOrder.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace kirvo::lan {

std::string discoveryNameKey(std::string_view name) {
    // fromUTF8 substitutes U+FFFD for ill-formed sequences; the default locale follows the
    // user's environment (LC_ALL, LC_MESSAGES, LANG).
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // Lower-casing comes before NFC because it can itself leave text that is not normalized. If
    // normalizing fails, the key is the lower-cased text.
    text.toLower(icu::Locale::getDefault());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString normalized = nfc->normalize(text, status);
        if (U_SUCCESS(status)) text = std::move(normalized);
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool discoveryBefore(const DiscoveryOrderEntry& a, const DiscoveryOrderEntry& b,
                     const std::optional<std::string>& preferred) {
    // Decides only when exactly one of the two is pinned; two rooms with the pinned fingerprint
    // are ordered by name, then id.
    if (preferred) {
        const bool aPinned = a.fingerprint == preferred;
        const bool bPinned = b.fingerprint == preferred;
        if (aPinned != bPinned) return aPinned;
    }
    if (a.nameKey != b.nameKey) return a.nameKey < b.nameKey;
    return a.id < b.id;
}

} // namespace kirvo::lan
