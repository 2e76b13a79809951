/*
 * Builds the table of embedded files from the generated array once, on first use, and finds files
 * in it by name with a linear search.
 */
#include "logic/webfiles/EmbeddedWebFiles.h"

#include "EmbeddedWebFilesTable.h" // generated: kFileTable, from the page's source folder

#include <algorithm>

namespace kirvo::editor {

std::span<const EmbeddedWebFile> embeddedWebFiles() {
    static const auto files = [] {
        std::array<EmbeddedWebFile, std::size(kFileTable)> out{};
        std::ranges::transform(kFileTable, out.begin(), [](const FileEntry& e) {
            return EmbeddedWebFile{e.name, {e.begin, static_cast<std::size_t>(e.end - e.begin)}};
        });
        return out;
    }();
    // The span points into the static array, so it stays valid after the call.
    return files;
}

std::optional<EmbeddedWebFile> findEmbeddedWebFile(std::string_view path) {
    // Directories are ignored: "/ui/ppm.html" looks for "ppm.html", and "/" leaves an empty name.
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& file : embeddedWebFiles())
        if (file.name == name) return file.bytes.empty() ? std::nullopt : std::optional(file);
    return std::nullopt;
}

} // namespace kirvo::editor
