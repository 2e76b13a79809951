#pragma once

// The chunked document kinds: each kind's tag (the first field of its chunk lines) and the
// largest reassembled document it may carry. One table; the assembler, the receiver and the tools
// read their limits from it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kirvo::overlay {

// Decoded bytes one chunk line carries at most; every chunk but the last carries exactly this.
inline constexpr std::size_t kChunkBytes = 4096;

struct ChunkKind {
    std::string_view tag;
    std::size_t maximumDocumentBytes; // a multiple of kChunkBytes
};

inline constexpr std::array<ChunkKind, 11> kChunkKinds{{
    {"SCENE", 1048576},
    {"ARCHIVE", 33554432},
    {"TRANSPORTBASE", 6291456},
    {"HISTORYBASE", 2097152},
    {"SECONDSBASE", 4194304},
    {"SPECTRO", 262144},
    {"GONIO", 163840},
    {"SPATIAL", 16384},
    {"VECTOR", 917504},
    {"METER", 16384},
    {"BRIDGE", 262144},
}};

// The kind whose tag is exactly `tag`, or nothing.
constexpr std::optional<ChunkKind> chunkKind(std::string_view tag) noexcept {
    for (const ChunkKind& kind : kChunkKinds)
        if (kind.tag == tag) return kind;
    return std::nullopt;
}

// The kind whose chunk lines start like line (its tag, then a tab), or nullptr. No tag is the
// prefix of another followed by a tab, so at most one kind matches.
inline const ChunkKind* chunkKindOfLine(std::string_view line) noexcept {
    for (const ChunkKind& kind : kChunkKinds)
        if (line.size() > kind.tag.size() && line.starts_with(kind.tag) && line[kind.tag.size()] == '\t') return &kind;
    return nullptr;
}

} // namespace kirvo::overlay
