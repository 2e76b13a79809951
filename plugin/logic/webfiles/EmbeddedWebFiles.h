#pragma once

// The web interface's files compiled into the meter plug-in, each under its file name (without
// directories). Names are unique: the build refuses two files of the same name.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kirvo::editor {

struct EmbeddedWebFile {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
};

// Every embedded file, in the build's stored order.
std::span<const EmbeddedWebFile> embeddedWebFiles();

// The file whose name equals the last path component of `path`; nothing for an unknown or empty
// file.
std::optional<EmbeddedWebFile> findEmbeddedWebFile(std::string_view path);

} // namespace kirvo::editor
