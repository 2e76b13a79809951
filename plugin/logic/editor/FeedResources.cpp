/*
 * Turns a feed snapshot into the bytes of two resources: an encoded analysis packet and a
 * fixed-length PCM view. Both paths first check the snapshot's shape, because all later indexing
 * relies on it. A missing or malformed snapshot gives an empty packet but a full-length silent
 * view.
 */
#include "logic/editor/FeedResources.h"

#include "logic/editor/ResourceRules.h"
#include "wire/AnalysisWire.h"
#include "wire/LittleEndian.h"

#include <algorithm>
#include <string_view>

namespace kirvo::editor {

namespace {

// Per channel: a label length byte, at most 32 label bytes and one availability byte.
constexpr std::size_t kChannelOverheadBytes = 34;

// A snapshot whose shape lets every index below stay inside its samples.
bool wellShaped(const AnalysisSnapshot& s) {
    // The counts are tested first, since a negative one would turn into a huge value in the casts
    // that follow.
    return s.channels >= 1 && s.actualFrames >= 1 && s.labels.size() == static_cast<std::size_t>(s.channels) &&
           s.availability.size() == static_cast<std::size_t>(s.channels) &&
           s.samples.size() == static_cast<std::size_t>(s.channels) * static_cast<std::size_t>(s.actualFrames);
}

// Copies the newest min(frames, count) samples of one channel right-aligned into out[0, count).
void newestInto(const AnalysisSnapshot& s, int channel, float* out, int count) {
    // Samples lie channel after channel, oldest first. With 3000 frames and a count of 2048 the
    // first 952 are skipped; with 500 frames they land at offset 1548 and what lies before stays
    // untouched.
    const int n = std::min(s.actualFrames, count);
    const float* src = s.samples.data() + static_cast<std::size_t>(channel) * s.actualFrames + (s.actualFrames - n);
    std::copy_n(src, n, out + (count - n));
}

int firstLabelled(const AnalysisSnapshot& s, std::string_view label, int fallback) {
    const auto it = std::ranges::find(s.labels, label);
    return it == s.labels.end() ? fallback : static_cast<int>(it - s.labels.begin());
}

} // namespace

std::size_t analysisPacketCapacity(int channels, int frames) {
    const auto c = static_cast<std::size_t>(std::clamp(channels, 1, AnalysisWire::kMaxChannels));
    const auto n = static_cast<std::size_t>(std::clamp(frames, kMinResourceFrames, kMaxResourceFrames));
    // Four bytes per float sample: 2 channels of 2048 frames take 2 * (8192 + 34) = 16452 bytes
    // plus the header.
    return c * (4 * n + kChannelOverheadBytes) + AnalysisWire::kHeaderBytes;
}

std::vector<std::uint8_t> analysisPacketBody(const AnalysisSnapshot* snapshot, std::size_t capacity) {
    std::vector<std::uint8_t> body;
    if (snapshot == nullptr || !wellShaped(*snapshot)) return body;
    // The encoder writes straight into the buffer, which is then cut to the length written, or to
    // nothing if it reports 0 or less.
    body.resize(capacity);
    const int written = AnalysisWire::encodePacket(*snapshot, body.data(), static_cast<int>(capacity), false);
    body.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return body;
}

std::vector<float> legacyPcmView(const AnalysisSnapshot* snapshot, int frames) {
    const int n = std::clamp(frames, kMinResourceFrames, kMaxResourceFrames);
    // The zeros are the silence that remains wherever nothing is copied, including on the early
    // return.
    std::vector<float> view(static_cast<std::size_t>(n) + 2 * kLegacyStereoFrames, 0.0f);
    if (snapshot == nullptr || !wellShaped(*snapshot)) return view;
    const auto& s = *snapshot;

    std::vector<int> mono;
    for (int c = 0; c < s.channels; ++c)
        if (!s.labels[c].starts_with("LFE") && s.availability[c] != 0) mono.push_back(c);
    // With no eligible channel the mono part stays silent, while left and right are still filled
    // below: they ignore availability.
    if (!mono.empty()) {
        const int count = std::min(s.actualFrames, n);
        const int first = s.actualFrames - count;
        for (int i = 0; i < count; ++i) {
            double sum = 0.0;
            for (int c : mono) sum += s.samples[static_cast<std::size_t>(c) * s.actualFrames + first + i];
            view[static_cast<std::size_t>(n - count + i)] = static_cast<float>(sum / static_cast<double>(mono.size()));
        }
    }

    const int left = firstLabelled(s, "L", 0);
    const int right = firstLabelled(s, "R", s.channels >= 2 ? 1 : 0);
    newestInto(s, left, view.data() + n, kLegacyStereoFrames);
    newestInto(s, right, view.data() + n + kLegacyStereoFrames, kLegacyStereoFrames);
    return view;
}

std::vector<std::uint8_t> legacyPcmBytes(const std::vector<float>& view) {
    std::vector<std::uint8_t> bytes(view.size() * 4);
    for (std::size_t i = 0; i < view.size(); ++i) le::putF32(bytes.data() + 4 * i, view[i]);
    return bytes;
}

} // namespace kirvo::editor
