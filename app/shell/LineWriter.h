#pragma once

// The application's machine-readable standard output: one line per record, a prefix, a space,
// one compact JSON object with its keys sorted, and a line feed. Every line is one locked write
// of the whole text, so lines of different threads never interleave, and nothing is buffered
// (the stream is as good as flushed after every line).

#include "json/JsonValue.h"

#include <mutex>
#include <string>
#include <string_view>

namespace kirvo {

/// Self-test results and command-line errors.
inline constexpr std::string_view kSelfTestPrefix = "KIRVO-SELFTEST";
/// Log records.
inline constexpr std::string_view kLogPrefix = "KIRVO-LOG";

/// prefix + " " + the object (jsonSafe'd, keys sorted) + "\n"; a value that is not an object is
/// written as "{}".
std::string formatLine(std::string_view prefix, const JsonValue& object);

class LineWriter {
public:
    /// Writes to the descriptor fd, which the caller keeps open for the writer's life.
    explicit LineWriter(int fd) noexcept : fd_(fd) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    /// The process's standard output.
    static LineWriter& standardOutput();

    /// One formatLine line. Safe from any thread; a failed write (a closed pipe) is dropped.
    void writeLine(std::string_view prefix, const JsonValue& object);
    /// A log record {type "log", level, msg}.
    void log(std::string_view level, std::string_view message);

private:
    void writeAll(std::string_view text);

    int fd_;
    std::mutex lock_;
};

/// The log record {type "log", level, msg} with exactly these three members.
JsonValue logRecord(std::string_view level, std::string_view message);

} // namespace kirvo
