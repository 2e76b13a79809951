#pragma once

// The editor size the user last gave any meter editor, shared by all instances of the user: a
// small XML file under the configuration folder, written under a lock file 300 ms after the last
// resize, retried every 100 ms while another process holds the lock, up to 2 s after the resize.
// The newest size wins: an older pending size never replaces a newer record. Message thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::files {

struct EditorSizeRecord {
    int width = 0;
    int height = 0;
    std::int64_t edited = 0; ///< microseconds since 1970 (system clock)
    friend bool operator==(const EditorSizeRecord&, const EditorSizeRecord&) = default;
};

inline constexpr std::size_t kEditorSizeFileMaxBytes = 256;
inline constexpr int kEditorSizeDebounceMs = 300;
inline constexpr int kEditorSizeRetryMs = 100;
inline constexpr std::int64_t kEditorSizeRetryWindowUs = 1999999;
inline constexpr std::int64_t kEditorSizeFutureSlackUs = 60000000;

/// The record of a settings file's text, or nothing: root "AnalyzerEditorSize", attributes width
/// (≤ 4 digits, 1000 … 8000), height (≤ 4 digits, 620 … 5000), edited (≤ 16 digits, above 0 and
/// no later than `nowUs` plus 60 s).
std::optional<EditorSizeRecord> parseEditorSize(std::string_view text, std::int64_t nowUs);
/// The settings file's text for `record`.
std::string editorSizeXml(const EditorSizeRecord& record);

/// The opening size: a pending size newer than the file's record (or with no record), else the
/// record, else `stored`; limited to 1000 … 8000 by 620 … 5000.
std::pair<int, int> openingEditorSize(std::pair<int, int> stored, const std::optional<EditorSizeRecord>& file,
                                      const std::optional<EditorSizeRecord>& pending);

class EditorSizePreferences {
public:
    using WallClock = std::function<std::int64_t()>;
    /// Starts (or restarts) the owner's timer in milliseconds; 0 stops it. Its callback calls
    /// writePending(true).
    using ArmTimer = std::function<void(int ms)>;

    EditorSizePreferences(std::string file, WallClock nowUs, ArmTimer arm);
    /// The pending size is written once, without retry.
    ~EditorSizePreferences();
    EditorSizePreferences(const EditorSizePreferences&) = delete;
    EditorSizePreferences& operator=(const EditorSizePreferences&) = delete;

    std::optional<EditorSizeRecord> read() const;
    const std::optional<EditorSizeRecord>& pending() const noexcept { return pending_; }
    /// A resize: the size becomes pending, stamped now, and the debounce starts over.
    void record(int width, int height);
    void writePending(bool retry);
    const std::string& file() const noexcept { return file_; }

    /// The current system time in microseconds.
    static std::int64_t systemNowUs();

private:
    std::string file_;
    WallClock now_;
    ArmTimer arm_;
    std::optional<EditorSizeRecord> pending_;
};

} // namespace kirvo::files
