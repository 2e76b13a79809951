/*
 * Turns the split fields of a heal plan line into a checked request, going from field count to
 * numbers to timecode to window, and copies the plain text fields only once all checks have
 * passed.
 */
#include "master_services/HealPlanRequest.h"

#include "warden/UploadHeaders.h"
#include "warden/WireText.h"

namespace kirvo {

namespace {

constexpr std::size_t kPlainFields = 11;
constexpr std::uint64_t kSecondsPerDay = 86400;

bool ordinal(const std::string& text, std::uint64_t& value) {
    return unsignedOrdinal(text, value) && value != 0;
}

} // namespace

std::uint64_t timecodeDayFrames(std::uint32_t base, bool drop) noexcept {
    const std::uint64_t frames = std::uint64_t{base} * kSecondsPerDay;
    if (!drop) return frames;
    // Drop frame skips 2 frame numbers in each minute except every tenth: 2 × (1440 − 144) = 2592
    // a day at base 30, and twice that at 60.
    return frames - (base == 30 ? 2592 : 5184);
}

bool parseHealPlanRequest(const std::vector<std::string>& f, HealPlanRequest& out) {
    const bool native = f.size() == kPlainFields + 1 && f[kPlainFields] == "C";
    if (f.size() != kPlainFields && !native) return false;
    if (f[1] != "M") return false;
    if (!ordinal(f[3], out.sessionSerial) || !ordinal(f[5], out.generation) || !ordinal(f[6], out.ingesterRevision) ||
        !ordinal(f[10], out.selectionRevision))
        return false;
    ProgrammeHealWindow& w = out.window;
    if (!unsignedOrdinal(f[7], w.firstFrame) || !unsignedOrdinal(f[8], w.endFrame)) return false;
    SourceTimecode timecode;
    if (!timecodeField(f[9], timecode) || !timecode.originKnown || timecode.hostKnown) return false;
    w.base = timecode.frameRateBase;
    w.pulldown = timecode.pulldown;
    w.drop = timecode.drop;
    w.nativeClock = native;
    if (!validProgrammeHealWindow(w)) return false;
    // The end may equal the day's length: at base 25 without drop, 2,160,000 passes and 2,160,001
    // fails. A native window is not timecode, so this limit doesn't apply to it.
    if (!native && w.endFrame > timecodeDayFrames(w.base, w.drop)) return false;
    out.sourceId = f[2];
    out.authorityEpoch = f[4];
    out.originSeconds = timecode.editOriginSeconds;
    out.nativeClock = native;
    return true;
}

} // namespace kirvo
