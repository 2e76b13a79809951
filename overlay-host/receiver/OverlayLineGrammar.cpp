#include "receiver/OverlayLineGrammar.h"

#include "model/rules/DecimalText.h"
#include "receiver/ExternalOverlayViewCommand.h"

#include <array>

namespace kirvo::overlay {

namespace {

constexpr std::string_view kFrameHeader = "FRAME\t1\t";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of bytes, or 0 with `consumed` set to the
// length of the maximal invalid subpart to replace (at least 1).
std::size_t validSequence(std::string_view bytes, std::size_t& consumed) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = b(0);
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= bytes.size()) return 0;
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (b(k) < lo || b(k) > hi) return 0;
        consumed = k + 1;
    }
    return length;
}

} // namespace

std::optional<ExternalOverlayFrameMode> frameLineMode(std::string_view line) noexcept {
    if (!line.starts_with(kFrameHeader)) return std::nullopt;
    // The raw values are ASCII, so comparing the bytes equals comparing their UTF-8 reading.
    return frameModeFromText(line.substr(kFrameHeader.size()));
}

std::optional<std::uint64_t> viewSerial(std::string_view text) noexcept {
    const auto value = decimal(text);
    if (!value || *value == 0) return std::nullopt;
    return value;
}

bool validView(std::string_view text) noexcept {
    if (text.empty() || text.size() > ExternalOverlayViewCommand::maximumViewBytes) return false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t consumed = 0;
        const std::size_t n = validSequence(text.substr(at), consumed);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string lossyUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t consumed = 0;
        const std::size_t n = validSequence(bytes.substr(at), consumed);
        if (n > 0) {
            out.append(bytes.substr(at, n));
            at += n;
        } else {
            out.append(kReplacement);
            at += consumed;
        }
    }
    return out;
}

std::optional<ViewLine> parseViewLine(std::string_view line) {
    // Split at every tab, empty fields kept; a seventh field already breaks the grammar. A tab
    // is never part of an invalid UTF-8 subpart, so splitting the raw bytes splits the text.
    std::array<std::string_view, 6> fields;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        if (count == fields.size()) return std::nullopt;
        fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (count != fields.size() || fields[0] != "VIEW" || fields[1] != "1") return std::nullopt;
    // The action names are ASCII: a replaced byte never matches one, as the raw byte does not.
    if (!isViewActionName(fields[2])) return std::nullopt;
    const auto serial = viewSerial(fields[4]);
    if (!serial) return std::nullopt;
    std::string view = lossyUtf8(fields[5]);
    if (view.empty() || view.size() > ExternalOverlayViewCommand::maximumViewBytes) return std::nullopt;
    return ViewLine{fields[2], fields[3], *serial, std::move(view)};
}

} // namespace kirvo::overlay
