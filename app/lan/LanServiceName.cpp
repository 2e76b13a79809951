// The advertised service name: the host label is walked one user-perceived character (extended
// grapheme cluster, from ICU's break iterator) at a time so that a cut never splits a character.

#include "lan/RerovevLanTransport.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>

#include "limits/Utf8.h"
#include "wire-rules/ControlFormat.h"

namespace kirvo {
namespace {

constexpr std::string_view namePrefix = "KIRVO-";
constexpr std::size_t fingerprintDigits = 24;

/// One scalar of well-formed UTF-8 and its byte length; nothing at a broken sequence.
struct Scalar {
    char32_t value;
    std::size_t length;
};
std::optional<Scalar> scalarAt(std::string_view text, std::size_t at) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const std::size_t n = limits::utf8SequenceLength(s, text.size() - at);
    if (n == 0) return std::nullopt;
    char32_t value = n == 1 ? s[0] : n == 2 ? (s[0] & 0x1Fu) : n == 3 ? (s[0] & 0x0Fu) : (s[0] & 0x07u);
    for (std::size_t i = 1; i < n; ++i) value = (value << 6) | (s[i] & 0x3Fu);
    return Scalar{value, n};
}

/// The scalars of well-formed UTF-8 with their offsets; nothing when it is not well-formed.
std::optional<std::vector<std::pair<std::size_t, Scalar>>> scalars(std::string_view text) {
    std::vector<std::pair<std::size_t, Scalar>> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto scalar = scalarAt(text, at);
        if (!scalar) return std::nullopt;
        out.emplace_back(at, *scalar);
        at += scalar->length;
    }
    return out;
}

/// `text` without leading and trailing scalars that `trimmed` picks.
template <class Trimmed>
std::string_view trim(std::string_view text, Trimmed trimmed) {
    const auto list = scalars(text);
    if (!list) return text;
    std::size_t first = 0, last = list->size();
    while (first < last && trimmed((*list)[first].second.value)) ++first;
    while (last > first && trimmed((*list)[last - 1].second.value)) --last;
    if (first == last) return {};
    const std::size_t begin = (*list)[first].first;
    const std::size_t end = (*list)[last - 1].first + (*list)[last - 1].second.length;
    return text.substr(begin, end - begin);
}

bool whiteSpaceOrLineBreak(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

bool spaceOrTab(char32_t c) {
    return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

/// A cluster to leave out: one holding a control or format scalar, or bytes that are not UTF-8.
bool skippedCluster(std::string_view cluster) {
    const auto list = scalars(cluster);
    if (!list) return true;
    for (const auto& [at, scalar] : *list)
        if (overlay::isControlOrFormat(scalar.value)) return true;
    return false;
}

struct BreakCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

/// Byte offsets of the extended grapheme cluster boundaries of `text`, 0 and its size included;
/// nothing when ICU cannot walk it.
std::optional<std::vector<std::size_t>> clusterBoundaries(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return std::nullopt;
    std::unique_ptr<UBreakIterator, BreakCloser> it(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) return std::nullopt;
    ubrk_setUText(it.get(), utext.get(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::vector<std::size_t> out;
    // With a UTF-8 UText the iterator's indices are byte offsets.
    for (std::int32_t at = ubrk_first(it.get()); at != UBRK_DONE; at = ubrk_next(it.get()))
        out.push_back(static_cast<std::size_t>(at));
    return out;
}

} // namespace

std::string RerovevLanTransport::serviceName(std::string_view hostLabel, std::string_view fingerprint) {
    std::string name(namePrefix);
    name += fingerprint;
    name += ' ';
    const std::string_view label = trim(hostLabel, whiteSpaceOrLineBreak);
    if (const auto bounds = clusterBoundaries(label)) {
        for (std::size_t i = 1; i < bounds->size(); ++i) {
            const std::string_view cluster = label.substr((*bounds)[i - 1], (*bounds)[i] - (*bounds)[i - 1]);
            if (skippedCluster(cluster)) continue;
            if (name.size() + cluster.size() > serviceNameLimit) break;
            name += cluster;
        }
    }
    return std::string(trim(name, spaceOrTab));
}

std::optional<RerovevLanTransport::ServiceIdentity> RerovevLanTransport::serviceIdentity(std::string_view name) {
    if (!name.starts_with(namePrefix) || !limits::isWellFormedUtf8(name)) return std::nullopt;
    std::string_view rest = name.substr(namePrefix.size());
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest = rest.substr(start);
    const auto space = rest.find(' ');
    const std::string_view fingerprint = rest.substr(0, space);
    const std::string_view label = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    if (fingerprint.size() != fingerprintDigits) return std::nullopt;
    for (const char c : fingerprint)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    if (label.empty()) return ServiceIdentity{std::string(fingerprint), "KIRVO Meter"};
    return ServiceIdentity{std::string(fingerprint), "KIRVO Meter \u00B7 " + std::string(label)};
}

} // namespace kirvo
