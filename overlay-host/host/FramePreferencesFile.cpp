/*
 * Reads and writes one list of numbers as a small JSON file, and hands out both operations as
 * callbacks bound to one path. Loading gives the whole list or nothing, so an unreadable file,
 * broken JSON and a non-numeric element look alike to the caller. Saving builds the full text in
 * memory before it goes near the disk. Neither side checks how many numbers there are;
 * launchPanelFrame does that for a saved frame.
 */
#include "host/FramePreferencesFile.h"

#include "files/AtomicFile.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kirvo::overlay {

namespace {

std::optional<std::vector<double>> loadFrame(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::array list;
    if (root[kManualFrameKey].get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
    std::vector<double> values;
    for (simdjson::dom::element item : list) {
        double v = 0;
        if (item.get_double().get(v) != simdjson::SUCCESS) return std::nullopt; // integers convert too
        values.push_back(v);
    }
    return values;
}

void saveFrame(const std::string& path, const std::vector<double>& values) {
    std::string json = "{\"";
    json += kManualFrameKey;
    json += "\":[";
    for (std::size_t k = 0; k < values.size(); ++k) {
        char number[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, at most 24 characters, and ignores the locale.
        const auto [end, ec] = std::to_chars(number, number + sizeof number, values[k]);
        if (ec != std::errc() || !std::isfinite(values[k])) return; // JSON has no such number
        if (k) json += ',';
        json.append(number, end);
    }
    json += "]}\n";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    writeFileAtomically(path, {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
}

} // namespace

std::string framePreferencesPath(const std::string& userConfigDir) {
    return userConfigDir + "/KIRVO/Meter/overlay-host.json";
}

FramePreferences framePreferencesFile(std::string path) {
    // Each callback keeps its own copy of the path, so neither depends on the argument's lifetime.
    return {[path] { return loadFrame(path); }, [path](const std::vector<double>& v) { saveFrame(path, v); }};
}

} // namespace kirvo::overlay
