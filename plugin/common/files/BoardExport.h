#pragma once

// What the page hands the editor to save: a Board layout, a Board preset or an overlay layout.
// Only the members that tell the kind and keep the document loadable are checked; the text is
// saved as the page sent it.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace kirvo::files {

inline constexpr std::size_t kBoardExportMaxBytes = 1048576;
inline constexpr std::size_t kBoardExportNameMax = 80; ///< code points
inline constexpr const char* kBoardExportInvalid = "The layout is invalid or exceeds the 1 MiB import limit.";
inline constexpr const char* kBoardExportNotWritten = "The selected file could not be written.";

enum class BoardExportKind { board, preset, overlay };

struct BoardExportPlan {
    BoardExportKind kind = BoardExportKind::board;
    bool valid = false;
    std::string dialogTitle;  ///< "Export board" …
    std::string failureTitle; ///< "Could not export board" …
    std::string fileName;     ///< proposed, in the Documents folder; empty when not valid
};

/// The plan for the page's "json" text (empty when it sent none); `localTime` names a Board file.
BoardExportPlan planBoardExport(std::string_view json, const std::tm& localTime);

/// `name` without the characters a file name may not hold ("#@,;:<>*^|?\/ and the double quote).
std::string legalFileName(std::string_view name);

} // namespace kirvo::files
