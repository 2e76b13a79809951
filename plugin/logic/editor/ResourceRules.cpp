/*
 * Sorts requested paths into resource kinds by the shape of their names, and reads a frame count
 * or a MIME type from a name. A path goes through classifyResource first; for a framed name,
 * resourceFrames then gets the number out of the name. The functions keep no state between calls.
 */
#include "logic/editor/ResourceRules.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace kirvo::editor {

namespace {

constexpr std::string_view kBin = ".bin";

// The length test keeps prefix and suffix from sharing characters and keeps the subtraction in
// resourceFrames from going below zero. The middle may be empty or hold no digits.
bool framedName(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() + kBin.size() && name.starts_with(prefix) && name.ends_with(kBin);
}

} // namespace

ResourceRequest classifyResource(std::string_view path) {
    const auto slash = path.find('/');
    // A path without a slash counts as empty and becomes index.html; "/a/b.css" keeps its
    // directory as "a/b.css".
    std::string_view name = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (name.empty()) name = "index.html";
    ResourceRequest request{ResourceKind::Embedded, std::string(name)};
    if (framedName(name, "rerovev-read-"))
        request.kind = ResourceKind::ReplySlot;
    else if (framedName(name, "analysis-"))
        request.kind = ResourceKind::AnalysisPacket;
    else if (framedName(name, "audio-"))
        request.kind = ResourceKind::LegacyPcm;
    return request;
}

int resourceFrames(std::string_view name, std::string_view prefix) {
    std::int64_t n = 0;
    if (framedName(name, prefix)) {
        // For "analysis-512.bin" and "analysis-" this takes 16 - 9 - 4 = 3 characters, "512".
        const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - kBin.size());
        // Anything but plain digits is no number; long digit runs saturate instead of wrapping.
        if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
            for (char c : digits) n = std::min<std::int64_t>(n * 10 + (c - '0'), kMaxResourceFrames);
    }
    return static_cast<int>(std::clamp<std::int64_t>(n, kMinResourceFrames, kMaxResourceFrames));
}

std::string_view resourceBasename(std::string_view name) {
    const auto slash = name.find_last_of('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

const char* mimeTypeFor(std::string_view name) {
    const auto base = resourceBasename(name);
    const auto dot = base.find_last_of('.');
    // Without a dot the whole basename is the extension, so "css" gives text/css.
    std::string ext(dot == std::string_view::npos ? base : base.substr(dot + 1));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Entry {
        std::string_view ext;
        const char* mime;
    };
    static constexpr Entry kTable[] = {
        {"html", "text/html"}, {"css", "text/css"},      {"js", "text/javascript"},
        {"png", "image/png"},  {"svg", "image/svg+xml"}, {"otf", "font/otf"},
        {"ttf", "font/ttf"},   {"woff2", "font/woff2"},  {"json", "application/json"},
    };
    for (const auto& entry : kTable)
        if (entry.ext == ext) return entry.mime;
    return "application/octet-stream";
}

} // namespace kirvo::editor
