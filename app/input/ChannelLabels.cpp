/*
 * Checks channel labels and counts, and builds the label and index lists for a capture. Problems
 * come back as text, and an empty optional means the input was accepted. selectChannels() makes
 * default names, puts the given names over the first ones and runs labelOrCsvProblem(), which
 * checks the labels themselves first and then whether the joined list splits back into the same
 * labels. measurementProblem() has to run before it, because selectChannels() relies on `measured`
 * not exceeding `capture`.
 */
#include "input/NativeInput.h"

#include "limits/CoreLimits.h"
#include "limits/Utf8.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace kirvo {

namespace {

// The first byte below 0x20 or equal to 0x7F. In valid UTF-8 those bytes are exactly the
// scalars below U+0020 and U+007F: every byte of a longer sequence is 0x80 or above.
std::optional<unsigned> firstControl(std::string_view label) {
    for (char ch : label) {
        // char may be signed, and then the byte 0x80 would be -128 and count as a control
        // character; the cast keeps it at 128.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return c;
    }
    return std::nullopt;
}

std::string upperHex(unsigned value) {
    // Eight hex digits hold a 32-bit value, and to_chars adds no terminator, hence the end
    // pointer. It writes lowercase, so 0x1F comes out as "1f" and is raised to "1F" below. Nothing
    // is padded: 9 stays "9".
    char buf[8];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, 16).ptr;
    std::string text(buf, end);
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::optional<std::string> singleLabelProblem(const std::string& label) {
    if (label.empty()) return "empty label";
    // Comes before the checks below because their messages quote the label and firstControl()
    // counts on valid UTF-8. This message leaves the label out.
    if (!limits::isWellFormedUtf8(label)) return "label is not valid UTF-8";
    if (label.size() > limits::kMaxLabelBytes)
        return "label longer than " + std::to_string(limits::kMaxLabelBytes) + " bytes: " + label;
    if (label.find(',') != std::string::npos) return "label contains a comma: " + label;
    if (const auto control = firstControl(label))
        return "label contains a control character (U+" + upperHex(*control) + "): " + label;
    return std::nullopt;
}

bool hasRepeat(std::span<const std::string> texts) {
    // Holds views into the caller's strings, which stay unchanged during the loop. In {"L", "R",
    // "L"} the third insert fails and reveals the repeat.
    std::set<std::string_view> seen;
    for (const std::string& text : texts)
        if (!seen.insert(text).second) return true;
    return false;
}

} // namespace

std::optional<std::string> NativeInput::labelProblem(std::span<const std::string> labels) {
    for (const std::string& label : labels)
        if (auto problem = singleLabelProblem(label)) return problem;
    if (hasRepeat(labels)) return "duplicate label";
    return std::nullopt;
}

std::string NativeInput::joinLabels(std::span<const std::string> labels) {
    std::string joined;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) joined += ',';
        joined += labels[i];
    }
    return joined;
}

std::optional<std::string> NativeInput::selectChannels(std::int64_t capture, std::int64_t measured,
                                                       std::span<const std::string> given, ChannelSelection& out) {
    ChannelSelection selection;
    for (std::int64_t c = 0; c < capture; ++c) selection.captureLabels.push_back("Ch" + std::to_string(c + 1));
    for (std::int64_t c = 0; c < measured; ++c) selection.measurementIndices.push_back(static_cast<std::int32_t>(c));
    if (!given.empty()) {
        if (static_cast<std::int64_t>(given.size()) != measured)
            return "expected " + std::to_string(measured) + " measurement labels, got " + std::to_string(given.size());
        if (auto problem = labelOrCsvProblem(given)) return "measurement layout rejected: " + *problem;
        // The given names replace the first `measured` defaults: capture 4 with {"L", "R"} gives
        // L, R, Ch3, Ch4. If `measured` were above `capture`, the copy would run past the end.
        std::copy(given.begin(), given.end(), selection.captureLabels.begin());
        // Checked again because a given name can equal a default that was left in place: {"L",
        // "Ch3"} passes alone, but capture 4 turns it into L, Ch3, Ch3, Ch4.
        if (auto problem = labelOrCsvProblem(selection.captureLabels)) return "capture labels rejected: " + *problem;
        selection.measurementLabels.assign(given.begin(), given.end());
        selection.captureRoleOrigin = "user-layout";
    } else {
        for (const std::int32_t index : selection.measurementIndices)
            selection.measurementLabels.push_back("Ch" + std::to_string(index + 1));
        selection.captureRoleOrigin = "unknown";
    }
    // Assigned only here, so a rejected selection leaves `out` as it was.
    out = std::move(selection);
    return std::nullopt;
}

std::optional<std::string> NativeInput::csvProblem(std::span<const std::string> labels) {
    const std::string joined = joinLabels(labels);
    // DeviceCapture hands the joined list to the core as a C string, which would end at the first
    // NUL.
    if (joined.find('\0') != std::string::npos) return "CSV contains a NUL byte";
    // An empty last label causes this: {"L", ""} joins to "L,".
    if (!joined.empty() && joined.back() == ',') return "CSV has a trailing separator";

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = joined.find(',', start);
        // For the last part `comma` is npos, and substr() cuts the huge count down to the end of
        // the string.
        parts.push_back(joined.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // A comma inside a label shows up here: {"a,b"} splits into two parts and the message shows
    // a|b. An empty list fails too, since an empty string still yields one empty part.
    if (!std::equal(parts.begin(), parts.end(), labels.begin(), labels.end())) {
        std::string shown = "CSV does not round-trip: ";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) shown += '|';
            shown += parts[i];
        }
        return shown;
    }
    if (hasRepeat(parts)) return "labels collide after the CSV round-trip";
    return std::nullopt;
}

std::optional<std::string> NativeInput::labelOrCsvProblem(std::span<const std::string> labels) {
    if (auto problem = labelProblem(labels)) return problem;
    return csvProblem(labels);
}

std::optional<std::string> NativeInput::measurementProblem(std::int64_t measurement, std::int64_t capture) {
    if (measurement < 0) return "measurement channel count must be >= 0, got " + std::to_string(measurement);
    if (measurement > limits::kMaxChannels)
        return "measurement channel count " + std::to_string(measurement) + " exceeds the " +
               std::to_string(limits::kMaxChannels) + "-channel maximum";
    // A measurement of 0 passes for a capture count of 0 or more; DeviceCapture then replaces it
    // with the full captured count.
    if (capture >= measurement) return std::nullopt;
    return "requested " + std::to_string(measurement) + " measurement channels but the source captures " +
           std::to_string(capture);
}

} // namespace kirvo
