/*
 * Keeps one window size with its edit time in a small XML file that several processes may write.
 * record() puts the latest size into pending_ and arms the owner's timer; writePending() takes it
 * out again, locks a file in the same folder, rereads the stored record and replaces it unless
 * that record is newer. Reading goes through a strict parser, so a damaged file counts as no
 * record. openingEditorSize() then picks between a stored size, the file and the pending size.
 */
#include "EditorSizePreferences.h"

#include "platform/FileCalls.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>

namespace kirvo::files {
namespace {

constexpr std::string_view kRoot = "AnalyzerEditorSize";
constexpr std::string_view kLockName = "Analyzer UI.lock";
constexpr int kMinWidth = 1000, kMaxWidth = 8000, kMinHeight = 620, kMaxHeight = 5000;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skipSpace(std::string_view& s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
}

// The one element of the file with its attributes; nothing for anything else.
std::optional<std::map<std::string, std::string, std::less<>>> element(std::string_view s) {
    skipSpace(s);
    if (s.starts_with("<?xml")) {
        const auto end = s.find("?>");
        if (end == std::string_view::npos) return std::nullopt;
        s.remove_prefix(end + 2);
        skipSpace(s);
    }
    // A longer element name passes this prefix test but fails in the loop below, where its
    // leftover letters are not preceded by white space.
    if (!s.starts_with("<") || !s.substr(1).starts_with(kRoot)) return std::nullopt;
    s.remove_prefix(1 + kRoot.size());
    std::map<std::string, std::string, std::less<>> attributes;
    for (;;) {
        // Taken before the white space is skipped, because an attribute must be separated from
        // what precedes it while "/>" and ">" need not be.
        const bool spaced = !s.empty() && isSpace(s.front());
        skipSpace(s);
        if (s.starts_with("/>")) {
            s.remove_prefix(2);
            break;
        }
        if (s.starts_with(">")) {
            s.remove_prefix(1);
            skipSpace(s);
            const std::string close = "</" + std::string(kRoot);
            if (!s.starts_with(close)) return std::nullopt;
            s.remove_prefix(close.size());
            skipSpace(s);
            if (!s.starts_with(">")) return std::nullopt;
            s.remove_prefix(1);
            break;
        }
        const auto eq = s.find('=');
        // The test on eq + 1 also guarantees that the quote character read below exists.
        if (!spaced || eq == std::string_view::npos || eq == 0 || eq + 1 >= s.size()) return std::nullopt;
        const std::string name(s.substr(0, eq));
        const char quote = s[eq + 1];
        if (quote != '"' && quote != '\'') return std::nullopt;
        const auto close = s.find(quote, eq + 2);
        // The name is all text up to "=", so this rejects a space before the "=" as well as markup
        // caught inside the name.
        if (close == std::string_view::npos || name.find_first_of(" \t\r\n<>/") != std::string::npos)
            return std::nullopt;
        // A repeated attribute keeps its first value, since emplace does not overwrite. Values are
        // taken literally, without decoding entities.
        attributes.emplace(name, std::string(s.substr(eq + 2, close - eq - 2)));
        s.remove_prefix(close + 1);
    }
    skipSpace(s);
    if (!s.empty()) return std::nullopt;
    return attributes;
}

// Digits only, at most `width` of them; the empty text is 0.
std::optional<std::int64_t> digits(const std::string& text, std::size_t width) {
    // The length limit also rules out overflow: the longest text accepted here, 16 digits, stays
    // far below the 64-bit maximum.
    if (text.size() > width || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::int64_t v = 0;
    if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

} // namespace

std::optional<EditorSizeRecord> parseEditorSize(std::string_view text, std::int64_t nowUs) {
    const auto attributes = element(text);
    if (!attributes) return std::nullopt;
    // A missing attribute reads as the empty text, which digits() turns into 0 and the range
    // checks below reject.
    const auto get = [&](std::string_view name) {
        const auto it = attributes->find(name);
        return it == attributes->end() ? std::string() : it->second;
    };
    const auto width = digits(get("width"), 4);
    const auto height = digits(get("height"), 4);
    const auto edited = digits(get("edited"), 16);
    if (!width || !height || !edited) return std::nullopt;
    // The upper limit on the edit time matters to writePending(), which keeps the newer record: a
    // time far in the future would block each later resize until the clock caught up.
    if (*width < kMinWidth || *width > kMaxWidth || *height < kMinHeight || *height > kMaxHeight || *edited <= 0 ||
        *edited > nowUs + kEditorSizeFutureSlackUs)
        return std::nullopt;
    return EditorSizeRecord{static_cast<int>(*width), static_cast<int>(*height), *edited};
}

std::string editorSizeXml(const EditorSizeRecord& r) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<" + std::string(kRoot) + " width=\"" +
           std::to_string(r.width) + "\" height=\"" + std::to_string(r.height) + "\" edited=\"" +
           std::to_string(r.edited) + "\"/>\r\n";
}

std::pair<int, int> openingEditorSize(std::pair<int, int> stored, const std::optional<EditorSizeRecord>& file,
                                      const std::optional<EditorSizeRecord>& pending) {
    auto size = stored;
    // On equal times the file wins. Whatever is chosen is clamped, so a stored 900 by 600 without
    // any record opens at 1000 by 620.
    if (pending && (!file || file->edited < pending->edited))
        size = {pending->width, pending->height};
    else if (file)
        size = {file->width, file->height};
    return {std::clamp(size.first, kMinWidth, kMaxWidth), std::clamp(size.second, kMinHeight, kMaxHeight)};
}

EditorSizePreferences::EditorSizePreferences(std::string file, WallClock nowUs, ArmTimer arm)
    : file_(std::move(file)), now_(std::move(nowUs)), arm_(std::move(arm)) {}

// This still calls arm_ to stop the timer, so whatever arm_ refers to must outlive this object.
EditorSizePreferences::~EditorSizePreferences() {
    writePending(false);
}

std::int64_t EditorSizePreferences::systemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<EditorSizeRecord> EditorSizePreferences::read() const {
    std::string text;
    if (readWholeFile(file_, kEditorSizeFileMaxBytes, text) != ReadStatus::ok) return std::nullopt;
    return parseEditorSize(text, now_());
}

void EditorSizePreferences::record(int width, int height) {
    pending_ = EditorSizeRecord{width, height, now_()};
    arm_(kEditorSizeDebounceMs);
}

void EditorSizePreferences::writePending(bool retry) {
    arm_(0);
    if (!pending_) return;
    const EditorSizeRecord size = *pending_;
    // Cleared before the attempt: only a busy lock below puts the size back, while a folder that
    // cannot be made or a failed write drops it.
    pending_.reset();
    const auto folder = std::filesystem::path(file_).parent_path();
    if (!makeFolders(folder.string())) return;
    const auto lock = tryLockFile((folder / kLockName).string());
    if (lock.fd.valid()) {
        // Read again under the lock, because another process may have stored a newer size since
        // the resize. On equal times the pending size is written.
        const auto current = read();
        if (!current || size.edited >= current->edited) writeCompleteTextFile(file_, editorSizeXml(size));
        return;
    }
    // The window counts from the resize, not from the first attempt. With the lock held
    // throughout, attempts start about 300 ms after the resize and repeat every 100 ms until 2 s
    // have passed.
    if (retry && lock.busy && now_() - size.edited <= kEditorSizeRetryWindowUs) {
        pending_ = size;
        arm_(kEditorSizeRetryMs);
    }
}

} // namespace kirvo::files
