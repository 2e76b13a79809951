#pragma once

// Naming rules of the meter page's resource provider: which family a requested path belongs to,
// the frame count a packet name asks for, and the MIME type of an embedded file.

#include <string>
#include <string_view>

namespace kirvo::editor {

inline constexpr int kMinResourceFrames = 32;
inline constexpr int kMaxResourceFrames = 32768;
// The legacy PCM view carries this many frames of each of the left and right channels.
inline constexpr int kLegacyStereoFrames = 2048;

enum class ResourceKind { ReplySlot, AnalysisPacket, LegacyPcm, Embedded };

struct ResourceRequest {
    ResourceKind kind = ResourceKind::Embedded;
    std::string name; // the path after its first "/", "index.html" when that is empty
};

// The request of a resource path as the web view hands it over ("/analysis-512.bin").
ResourceRequest classifyResource(std::string_view path);

// The N of "<prefix><N>.bin", clamped to 32..32768; text that is no number counts as 0.
int resourceFrames(std::string_view name, std::string_view prefix);

// The last path component: embedded files are found by their name alone.
std::string_view resourceBasename(std::string_view name);

// MIME type by the lower-cased text after the last "." of the last path component.
const char* mimeTypeFor(std::string_view name);

} // namespace kirvo::editor
