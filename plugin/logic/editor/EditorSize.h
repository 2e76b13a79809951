#pragma once

// The editor size the page's preset editor asks for ("boardPresetEditorSize").

#include "common/PluginLimits.h"

#include <optional>

namespace kirvo::editor {

// The default size is also the smallest.
inline constexpr int kEditorMinWidth = plugin::kEditorDefaultWidth;
inline constexpr int kEditorMinHeight = plugin::kEditorDefaultHeight;
inline constexpr int kEditorMaxWidth = 8000;
inline constexpr int kEditorMaxHeight = 5000;

struct EditorSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const EditorSize&, const EditorSize&) = default;
};

// Each side limited to its range.
EditorSize clampEditorSize(EditorSize size);

// Nothing unless both values are numbers (the caller passes nothing for a string or boolean), finite
// and above 0; then each is raised to its minimum, limited to its maximum and rounded to the nearest
// integer, ties to even.
std::optional<EditorSize> presetEditorSize(std::optional<double> width, std::optional<double> height);

} // namespace kirvo::editor
