/*
 * Checks the text headers that announce binary uploads and turns them into typed values.
 * parsePacketHeader handles the packet header and passes its sixth field to timecodeField;
 * parseImageHeader handles the image header on its own. These parsers fill local values and write
 * their output only after the last check, so a refused header leaves the caller's data as it was.
 * hostTimecode flattens a stored record into the form handed on with a packet.
 */
#include "warden/UploadHeaders.h"

#include "warden/ConnectionFramer.h"
#include "warden/WireText.h"

namespace kirvo {

// Unknown values are written as 0, so records that differ only in a leftover origin or host sample
// compare equal.
RerovevHostTimecode SourceTimecode::hostTimecode() const {
    RerovevHostTimecode out;
    out.frameRateBase = frameRateBase;
    out.pulldown = pulldown ? 1 : 0;
    out.drop = drop ? 1 : 0;
    out.originKnown = originKnown ? 1 : 0;
    out.editOriginSeconds = originKnown ? editOriginSeconds : 0.0;
    out.hostKnown = hostKnown ? 1 : 0;
    out.hostSample = hostKnown ? hostSample : 0;
    return out;
}

namespace {
constexpr std::size_t maxTimecodeBytes = 96;
constexpr std::size_t maxRunsBytes = 512;

// 1 to `maxDigits` decimal digits; zero allowed.
bool smallNumber(std::string_view text, std::size_t maxDigits, std::uint32_t& value) {
    if (text.empty() || text.size() > maxDigits) return false;
    std::uint32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        // Cannot overflow with the digit limits used here: nine digits reach at most 999,999,999.
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    value = v;
    return true;
}

// Takes the text up to the next colon from `rest`; false when there is no colon.
bool colonPart(std::string_view& rest, std::string_view& part) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    part = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
    return true;
}
} // namespace

bool timecodeField(const std::string& text, SourceTimecode& timecode) {
    if (text == "-") {
        // Replaces the whole record, so a clock anchor and host mapping held in the target are
        // cleared too; the same goes for the final assignment below.
        timecode = SourceTimecode{};
        return true;
    }
    if (text.size() > maxTimecodeBytes) return false;
    std::string_view rest = text;
    std::string_view baseText, pulldownText, dropText, originText;
    std::uint32_t base = 0, pulldown = 0, drop = 0;
    if (!colonPart(rest, baseText) || !smallNumber(baseText, 3, base) || base > 255) return false;
    if (!colonPart(rest, pulldownText) || !smallNumber(pulldownText, 1, pulldown) || pulldown > 1) return false;
    if (!colonPart(rest, dropText) || !smallNumber(dropText, 1, drop) || drop > 1) return false;
    // Without a frame rate there can be no flags, and likewise no origin below.
    if (base == 0 && (pulldown != 0 || drop != 0)) return false;
    if (!colonPart(rest, originText)) return false;
    const std::string_view hostText = rest;

    bool originKnown = false;
    double origin = 0.0;
    if (originText != "-") {
        if (base == 0) return false;
        if (!decimalNumber(originText, origin)) return false;
        originKnown = true;
    }
    bool hostKnown = false;
    std::int64_t host = 0;
    if (hostText != "-") {
        if (!signedSample(hostText, host)) return false;
        hostKnown = true;
    }

    SourceTimecode out;
    out.hostKnown = hostKnown;
    out.hostSample = host;
    if (base > 0) {
        // `originText` points into `text`, so the pointer difference is the length up to the
        // origin's end: "30:0:1:-:960" keeps "30:0:1:-".
        out.text =
            std::string(text.data(), static_cast<std::size_t>(originText.data() + originText.size() - text.data()));
        out.frameRateBase = base;
        out.pulldown = pulldown != 0;
        out.drop = drop != 0;
        out.originKnown = originKnown;
        out.editOriginSeconds = originKnown ? origin : 0.0;
    }
    timecode = std::move(out);
    return true;
}

bool parsePacketHeader(const std::vector<std::string>& f, PendingPCM& out) {
    if (f.size() < 4 || f.size() > 7 || f[0] != "B") return false;
    PendingPCM p;
    if (!decimal(f[1], ConnectionFramer::maxPacketBytes, p.packetBytes)) return false;
    const bool startUnknown = f[2] == "-";
    const bool endUnknown = f[3] == "-";
    if (startUnknown != endUnknown) return false;
    if (!startUnknown) {
        if (!signedSample(f[2], p.hostStart) || !signedSample(f[3], p.hostEnd)) return false;
        p.hostKnown = true;
    }
    if (f.size() >= 5) {
        if (f[4].empty() || f[4].size() > maxRunsBytes) return false;
        // A "-" for the runs is only a placeholder for fields that follow, so it may not end the
        // header.
        if (f.size() == 5 && f[4] == "-") return false;
        if (f[4] != "-") p.runs = f[4];
    }
    if (f.size() >= 6) {
        if (!timecodeField(f[5], p.timecode)) return false;
        // Set for "-" as well, which tells an explicitly empty timecode from a header without the
        // field.
        p.timecodeGiven = true;
    }
    if (f.size() == 7) {
        if (f[6] != "0") {
            std::uint32_t clockBytes = 0;
            // 66 is a multiple of 33 and passes this check, 70 is refused.
            if (!decimal(f[6], ConnectionFramer::maxClockRunBytes, clockBytes) || clockBytes % 33 != 0) return false;
            p.clockRunBytes = clockBytes;
        }
    }
    out = std::move(p);
    return true;
}

bool parseImageHeader(const std::vector<std::string>& f, const std::string& registeredId, std::uint32_t& imageBytes) {
    if (f.size() != 3 || f[0] != "I" || registeredId.empty() || f[1] != registeredId) return false;
    std::uint32_t v = 0;
    // Leading zeros count as digits: "000000024" passes as 24, while a tenth digit is refused.
    if (!smallNumber(f[2], 9, v) || v < minImageBytes || v > maxImageBytes) return false;
    imageBytes = v;
    return true;
}

} // namespace kirvo
