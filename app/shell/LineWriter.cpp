/*
 * Builds a record's whole line first, then pushes it to a file descriptor with plain write calls.
 * Only the writing happens under the lock, so threads can format their lines side by side.
 */
#include "shell/LineWriter.h"

#include <cerrno>
#include <unistd.h>

namespace kirvo {

std::string formatLine(std::string_view prefix, const JsonValue& object) {
    std::string line(prefix);
    line += ' ';
    line += object.object() ? jsonSafe(object).toJson(true) : std::string("{}");
    line += '\n';
    return line;
}

LineWriter& LineWriter::standardOutput() {
    static LineWriter writer(STDOUT_FILENO);
    return writer;
}

void LineWriter::writeLine(std::string_view prefix, const JsonValue& object) {
    const std::string line = formatLine(prefix, object);
    std::lock_guard hold(lock_);
    writeAll(line);
}

void LineWriter::log(std::string_view level, std::string_view message) {
    writeLine(kLogPrefix, logRecord(level, message));
}

void LineWriter::writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Any other error, or a write that takes nothing, gives up the rest of the line, so a
        // reader may see a line without its line feed.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

JsonValue logRecord(std::string_view level, std::string_view message) {
    return JsonValue(JsonValue::Object{{"type", "log"}, {"level", level}, {"msg", message}});
}

} // namespace kirvo
