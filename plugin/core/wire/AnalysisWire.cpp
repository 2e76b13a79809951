/*
 * Turns an AnalysisSnapshot into one flat packet and back again, refusing whatever breaks the
 * format's rules. Encoding runs encodableLabelsLength first, sizes the packet from its result, and
 * only then writes header, labels, availability bytes and samples in one forward pass. Decoding
 * checks the header, then the label block, availability bytes and sample byte count in place, so
 * nothing is allocated for a packet that fails those checks. The functions share no state; the
 * link between the two directions is the byte order of the sections and the two sample widths,
 * which must change together.
 */
#include "wire/AnalysisWire.h"

#include "limits/Labels.h"
#include "wire/LittleEndian.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string_view>

namespace kirvo {
namespace {

// The low 24 bits of trunc(s * 2^23). Finite values beyond the int64 range are
// multiples of 2^40, so their low bits are zero; non-finite samples write 0.
std::uint32_t packed24Bits(float s) noexcept {
    const double x = static_cast<double>(s) * AnalysisWire::kPacked24Scale;
    // The cut-off lies just under 2^63, so the cast below stays in range. Floats between it and
    // 2^63 are multiples of 2^39, so 0 is still their correct low 24 bits.
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return 0;
    const auto v = static_cast<std::int64_t>(x); // truncates towards zero
    // Going through uint64 gives two's complement bits: -1 becomes 0xFFFFFF. A sample of 1.0
    // becomes 0x800000, which unpack24 reads back as -1.0; exactlyPacked24 returns false for such
    // input.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) & 0xFFFFFFu);
}

float unpack24(const std::uint8_t* p) noexcept {
    std::int32_t v = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    // Bit 23 is the sign, so subtracting 2^24 extends it: 0xFFFFFF is 16,777,215 and becomes -1.
    // Each 24-bit integer fits a float's significand, so the scaling that follows loses nothing.
    if (v & 0x800000) v -= 0x1000000;
    return static_cast<float>(static_cast<double>(v) / AnalysisWire::kPacked24Scale);
}

// Checks nothing itself: encodePacket calls it only after the snapshot has passed
// encodableLabelsLength and the buffer is known to hold `total` bytes.
void writeHeader(const AnalysisSnapshot& s, std::uint8_t* out, int total, std::uint32_t labelsLength,
                 bool pcm24) noexcept {
    using AW = AnalysisWire;
    std::memcpy(out, AW::kMagic, 4);
    le::put16(out + AW::kOffsetVersion, pcm24 ? AW::kVersionPacked24 : AW::kVersionFloat32);
    le::put16(out + AW::kOffsetHeaderLength, AW::kHeaderBytes);
    le::put32(out + AW::kOffsetTotalLength, static_cast<std::uint32_t>(total));
    le::put16(out + AW::kOffsetChannels, static_cast<std::uint16_t>(s.channels & 0xFFFF));
    le::put32(out + AW::kOffsetRequestedFrames, static_cast<std::uint32_t>(s.requestedFrames));
    le::put32(out + AW::kOffsetActualFrames, static_cast<std::uint32_t>(s.actualFrames));
    le::putF64(out + AW::kOffsetSampleRate, s.sampleRate);
    le::put32(out + AW::kOffsetGeneration, s.generation);
    le::put64(out + AW::kOffsetSampleStart, static_cast<std::uint64_t>(s.sampleStart));
    le::put64(out + AW::kOffsetSampleEnd, static_cast<std::uint64_t>(s.sampleEnd));
    le::put32(out + AW::kOffsetContinuityEpoch, s.continuityEpoch);
    le::put64(out + AW::kOffsetTotalDropped, static_cast<std::uint64_t>(s.totalDroppedFrames));
    out[AW::kOffsetReady] = s.ready ? 1 : 0;
    le::put32(out + AW::kOffsetLabelsLength, labelsLength);
}

// Sum of (1 + label length), or 0 when the snapshot cannot be encoded.
std::uint32_t encodableLabelsLength(const AnalysisSnapshot& s) noexcept {
    // 0 can serve as the failure value because a valid snapshot has at least one channel and each
    // label adds at least its length byte.
    if (s.channels < 1 || s.channels > AnalysisWire::kMaxChannels) return 0;
    if (s.actualFrames < 1 || s.actualFrames > AnalysisWire::kMaxFrames) return 0;
    // Tested by subtraction, because the sum on the next line would be undefined behaviour if it
    // overflowed. actualFrames is already known to be positive, so the subtraction itself cannot
    // overflow.
    if (s.sampleStart > std::numeric_limits<std::int64_t>::max() - s.actualFrames) return 0;
    if (s.sampleEnd != s.sampleStart + s.actualFrames) return 0;
    const auto ch = static_cast<std::size_t>(s.channels);
    // encodePacket loops over these lists, not over the channel count, so a list of another length
    // would make it write more or fewer bytes than packetSize promised.
    if (s.labels.size() != ch || s.availability.size() != ch) return 0;
    if (s.samples.size() != ch * static_cast<std::size_t>(s.actualFrames)) return 0;
    if (!limits::isSupportedSampleRate(s.sampleRate)) return 0;
    if (s.ready && s.actualFrames < s.requestedFrames) return 0;
    std::uint32_t sum = 0;
    for (const auto& label : s.labels) {
        // Labels are tested one at a time with the UTF-8 check off, and are not compared with each
        // other. decodePacket does ask for UTF-8 and for unique labels.
        if (limits::labelFault(label, {.utf8 = false}) != limits::LabelFault::None) return 0;
        sum += 1 + static_cast<std::uint32_t>(label.size());
    }
    return sum;
}

} // namespace

int AnalysisWire::packetSize(const AnalysisSnapshot& s, bool pcm24) noexcept {
    const std::uint32_t labelsLength = encodableLabelsLength(s);
    if (labelsLength == 0) return 0;
    const int width = pcm24 ? 3 : 4;
    // Two channels labelled "L" and "R" with 4 frames take 67 + 4 + 2 + 32 = 105 bytes as floats,
    // or 97 packed. At 32 channels and 32,768 frames the sum is about 4.2 million, well within
    // int.
    return kHeaderBytes + static_cast<int>(labelsLength) + s.channels + s.channels * s.actualFrames * width;
}

int AnalysisWire::encodePacket(const AnalysisSnapshot& s, std::uint8_t* buffer, int capacity, bool pcm24) noexcept {
    if (buffer == nullptr || capacity < 0) return 0;
    const int total = packetSize(s, pcm24);
    if (total == 0) return 0;
    // A caller can learn the needed size by passing a non-null buffer with capacity 0.
    if (capacity < total) return -total;

    // Recovers the label block length by taking the other sections off the total, which avoids
    // validating the snapshot twice. In the 105-byte example: 105 - 67 - 2 - 32 = 4.
    const auto labelsLength =
        static_cast<std::uint32_t>(total - kHeaderBytes - s.channels - s.channels * s.actualFrames * (pcm24 ? 3 : 4));
    writeHeader(s, buffer, total, labelsLength, pcm24);
    std::uint8_t* p = buffer + kHeaderBytes;
    for (const auto& label : s.labels) {
        *p++ = static_cast<std::uint8_t>(label.size());
        std::memcpy(p, label.data(), label.size());
        p += label.size();
    }
    // Any non-zero flag is written as 1, since decodePacket refuses availability bytes above 1.
    for (std::uint8_t a : s.availability) *p++ = a != 0 ? 1 : 0;
    if (pcm24) {
        for (float v : s.samples) {
            const std::uint32_t bits = packed24Bits(v);
            p[0] = static_cast<std::uint8_t>(bits);
            p[1] = static_cast<std::uint8_t>(bits >> 8);
            p[2] = static_cast<std::uint8_t>(bits >> 16);
            p += 3;
        }
    } else {
        for (float v : s.samples) {
            le::putF32(p, v);
            p += 4;
        }
    }
    return total;
}

bool AnalysisWire::exactlyPacked24(const float* samples, std::size_t count) noexcept {
    // A null pointer with a count of 0 is an empty list and gives true.
    if (samples == nullptr && count > 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        // The product is exact in double: a float times a power of two keeps its significand. So
        // 0.5 gives 4,194,304 and passes, while 2^-24 gives 0.5 and fails the integer test below.
        const double x = static_cast<double>(samples[i]) * kPacked24Scale;
        if (!std::isfinite(x)) return false;
        // The range is lopsided like any two's complement range: -1.0 passes, but 1.0 gives
        // 8,388,608 and is refused.
        if (x < -8388608.0 || x > 8388607.0) return false;
        if (x != std::trunc(x)) return false;
        // An integer has no negative zero, so -0.0 would come back as +0.0.
        if (x == 0.0 && std::signbit(x)) return false;
    }
    return true;
}

bool AnalysisWire::readHeader(const std::uint8_t* b, std::size_t size, Header& h) noexcept {
    if (b == nullptr || size < static_cast<std::size_t>(kHeaderBytes)) return false;
    std::memcpy(h.magic, b, 4);
    h.version = le::get16(b + kOffsetVersion);
    h.headerLength = le::get16(b + kOffsetHeaderLength);
    h.totalLength = le::get32(b + kOffsetTotalLength);
    h.channels = le::get16(b + kOffsetChannels);
    h.requestedFrames = le::getI32(b + kOffsetRequestedFrames);
    h.actualFrames = le::getI32(b + kOffsetActualFrames);
    h.sampleRateHz = le::getF64(b + kOffsetSampleRate);
    h.generation = le::get32(b + kOffsetGeneration);
    h.sampleStart = le::getI64(b + kOffsetSampleStart);
    h.sampleEnd = le::getI64(b + kOffsetSampleEnd);
    h.continuityEpoch = le::get32(b + kOffsetContinuityEpoch);
    h.totalDroppedFrames = le::getI64(b + kOffsetTotalDropped);
    h.ready = b[kOffsetReady];
    h.labelsLength = le::get32(b + kOffsetLabelsLength);
    return true;
}

AnalysisWire::DecodeStatus AnalysisWire::decodePacket(const std::uint8_t* bytes, std::size_t size, bool allowPacked24,
                                                      AnalysisSnapshot& snapshot) noexcept {
    using S = DecodeStatus;
    Header h;
    if (!readHeader(bytes, size, h)) return S::Short;
    if (std::memcmp(h.magic, kMagic, 4) != 0) return S::Magic;
    if (h.version != kVersionFloat32 && !(allowPacked24 && h.version == kVersionPacked24)) return S::Version;
    if (h.headerLength != kHeaderBytes) return S::HeaderLength;
    // From here `size` can stand for the packet's own length in each later bounds check.
    if (h.totalLength != size) return S::TotalLength;
    if (h.channels < 1 || h.channels > kMaxChannels) return S::ChannelsBounds;
    if (h.requestedFrames < 0 || h.requestedFrames > kMaxFrames) return S::RequestedBounds;
    if (h.actualFrames < 0 || h.actualFrames > kMaxFrames || h.actualFrames > h.requestedFrames) return S::ActualBounds;
    if (!limits::isSupportedSampleRate(h.sampleRateHz)) return S::SampleRateBounds;
    if (h.totalDroppedFrames < 0) return S::MetaNegative;
    // actualFrames is non-negative by now, so the subtraction cannot overflow, and the
    // short-circuit keeps the addition from running when it would.
    if (h.sampleStart > std::numeric_limits<std::int64_t>::max() - h.actualFrames ||
        h.sampleEnd != h.sampleStart + h.actualFrames)
        return S::SampleEndShape;
    if (h.ready > 1) return S::ReadyValue;
    // With 512 frames requested, ready with 300 present is refused, and so is not ready with all
    // 512. When 0 frames are requested, either ready value is accepted.
    if ((h.ready == 1 && h.actualFrames < h.requestedFrames) ||
        (h.ready == 0 && h.requestedFrames > 0 && h.actualFrames >= h.requestedFrames))
        return S::ReadyInconsistent;
    // readHeader has guaranteed at least 67 bytes, so the unsigned subtraction cannot wrap.
    if (h.labelsLength > size - kHeaderBytes) return S::LabelsLengthShape;

    const std::size_t channels = h.channels;
    const std::size_t labelsEnd = kHeaderBytes + static_cast<std::size_t>(h.labelsLength);
    std::size_t pos = kHeaderBytes;
    // Validate every label before anything is allocated: the views live on the stack.
    std::array<std::string_view, limits::kMaxChannels> labelViews{};
    for (std::size_t c = 0; c < channels; ++c) {
        // Must come before the length byte is read; it also keeps labelsEnd - pos - 1 below from
        // wrapping. With a block length of 3 holding two one-byte labels, the second starts with
        // one byte left and room for 0 label bytes, so it is refused.
        if (pos >= labelsEnd) return S::LabelLenBounds;
        const std::size_t len = bytes[pos];
        if (len < 1 || len > limits::kMaxLabelBytes || len > labelsEnd - pos - 1) return S::LabelLenBounds;
        labelViews[c] = std::string_view(reinterpret_cast<const char*>(bytes + pos + 1), len);
        pos += 1 + len;
    }
    switch (limits::labelListFault(std::span(labelViews.data(), channels), {.utf8 = true, .plainText = true})) {
    case limits::LabelFault::None:
        break;
    case limits::LabelFault::Character:
        return S::LabelCharacter;
    case limits::LabelFault::Duplicate:
        return S::LabelDuplicate;
    default:
        return S::LabelUtf8;
    }
    // Refuses bytes left over in the block after the last label.
    if (pos != labelsEnd) return S::LabelsLengthShape;
    if (size - pos < channels) return S::AvailabilityShape;
    for (std::size_t c = 0; c < channels; ++c)
        if (bytes[pos + c] > 1) return S::AvailabilityValue;
    const std::size_t availabilityAt = pos;
    pos += channels;

    const std::size_t width = h.version == kVersionPacked24 ? 3 : 4;
    const std::size_t count = channels * static_cast<std::size_t>(h.actualFrames);
    // Equality catches surplus bytes as well as missing ones. With 0 actual frames the count is 0
    // and the packet must end here.
    if (size - pos != count * width) return S::SampleTruncated;
    // Packed samples skip this test because a 24-bit integer is always finite.
    if (width == 4 && !le::allFiniteF32(bytes + pos, count)) return S::SampleNonFinite;

    // Filled separately so that a failed allocation leaves the caller's snapshot as it was.
    AnalysisSnapshot out;
    // The function is noexcept, so an escaping bad_alloc would end the process. The lists get
    // their full size inside this block; the code after it only fills them.
    try {
        out.labels.reserve(channels);
        // Walks the label block again without bounds checks, relying on the lengths validated
        // above.
        std::size_t lp = kHeaderBytes;
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t len = bytes[lp];
            out.labels.emplace_back(reinterpret_cast<const char*>(bytes + lp + 1), len);
            lp += 1 + len;
        }
        out.availability.assign(bytes + availabilityAt, bytes + availabilityAt + channels);
        out.samples.resize(count);
    } catch (const std::bad_alloc&) {
        return S::Allocation;
    }
    if (width == 4) {
        le::getF32s(bytes + pos, count, out.samples.data());
    } else {
        for (std::size_t i = 0; i < count; ++i) out.samples[i] = unpack24(bytes + pos + 3 * i);
    }
    out.generation = h.generation;
    out.sampleRate = h.sampleRateHz;
    out.channels = static_cast<std::int32_t>(channels);
    out.requestedFrames = h.requestedFrames;
    out.actualFrames = h.actualFrames;
    out.sampleStart = h.sampleStart;
    out.sampleEnd = h.sampleEnd;
    out.totalDroppedFrames = h.totalDroppedFrames;
    out.continuityEpoch = h.continuityEpoch;
    out.ready = h.ready == 1;
    // Replaces the whole value, so run lists, transport and host mapping from an earlier use of
    // `snapshot` are cleared, not kept.
    snapshot = std::move(out);
    return S::Ok;
}

// Returns string literals, which the caller need not free. The switch has no default, so compilers
// can warn when a new status lacks a word; a value outside the enum falls through to "unknown".
const char* AnalysisWire::statusWord(DecodeStatus status) noexcept {
    switch (status) {
    case DecodeStatus::Ok:
        return "ok";
    case DecodeStatus::Short:
        return "short";
    case DecodeStatus::Magic:
        return "magic";
    case DecodeStatus::Version:
        return "version";
    case DecodeStatus::HeaderLength:
        return "headerLength";
    case DecodeStatus::TotalLength:
        return "totalLength";
    case DecodeStatus::ChannelsBounds:
        return "channelsBounds";
    case DecodeStatus::RequestedBounds:
        return "requestedBounds";
    case DecodeStatus::ActualBounds:
        return "actualBounds";
    case DecodeStatus::SampleRateBounds:
        return "sampleRateBounds";
    case DecodeStatus::MetaNegative:
        return "metaNegative";
    case DecodeStatus::SampleEndShape:
        return "sampleEndShape";
    case DecodeStatus::ReadyValue:
        return "readyValue";
    case DecodeStatus::ReadyInconsistent:
        return "readyInconsistent";
    case DecodeStatus::LabelsLengthShape:
        return "labelsLengthShape";
    case DecodeStatus::LabelLenBounds:
        return "labelLenBounds";
    case DecodeStatus::LabelUtf8:
        return "labelUtf8";
    case DecodeStatus::LabelCharacter:
        return "labelCharacter";
    case DecodeStatus::LabelDuplicate:
        return "labelDuplicate";
    case DecodeStatus::AvailabilityShape:
        return "availabilityShape";
    case DecodeStatus::AvailabilityValue:
        return "availabilityValue";
    case DecodeStatus::SampleTruncated:
        return "sampleTruncated";
    case DecodeStatus::SampleNonFinite:
        return "sampleNonFinite";
    case DecodeStatus::Allocation:
        return "allocation";
    }
    return "unknown";
}

} // namespace kirvo
