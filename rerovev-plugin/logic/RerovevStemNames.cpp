/*
 * Keeps the user's own stem names as one name per line of a small text file. Parsing and recording
 * share one filter and one comparison that ignores case, and the list runs from oldest to newest,
 * so trimming cuts at the front. Recording reads, extends and rewrites the whole file under a
 * lock. Reading keeps "no names yet" apart from "cannot be used", because recording must stop at
 * the second.
 */
#include "logic/RerovevStemNames.h"

#include "common/files/UserPaths.h"
#include "common/files/platform/FileCalls.h"
#include "limits/Utf8.h"
#include "logic/RerovevStemName.h"

#include <algorithm>

namespace kirvo::rerovev {
namespace {

constexpr std::string_view kWhite = " \t\r\n\v\f";

// Folds A to Z alone, so the bytes of multi-byte UTF-8 characters pass unchanged and names that
// differ in the case of an accented letter count as different.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool holdsIgnoringCase(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameIgnoringCase(n, name); });
}

// The newest names stand last: of 66 names the first two are erased.
void keepNewest(std::vector<std::string>& names) {
    if (names.size() > kMaxCustomStemNames)
        names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(names.size() - kMaxCustomStemNames));
}

} // namespace

const std::vector<std::string>& presetStemNames() {
    static const std::vector<std::string> names{"Dialog",      "PFX",       "Foley",  "Ambience",
                                                "FX",          "Music",     "Wallas", "Optionals 1",
                                                "Optionals 2", "Narration", "Stem 1", "Stem 2"};
    return names;
}

std::string trimmedName(std::string_view name) {
    const auto first = name.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return std::string(name.substr(first, name.find_last_not_of(kWhite) - first + 1));
}

bool recordableStemName(std::string_view name) {
    return validStemName(name) && !sameIgnoringCase(name, "Master") && !holdsIgnoringCase(presetStemNames(), name);
}

std::vector<std::string> parseCustomStemNames(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string name = trimmedName(text.substr(0, end));
        // The first spelling wins: "VOX" after "Vox" is dropped and does not move the name towards
        // the newest end.
        if (recordableStemName(name) && !holdsIgnoringCase(names, name)) names.push_back(name);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    keepNewest(names);
    return names;
}

std::optional<std::vector<std::string>> readCustomStemNames(const std::string& path) {
    if (path.empty()) return std::vector<std::string>{};
    std::string text;
    switch (files::readWholeFile(path, kStemNamesFileMaxBytes, text)) {
    // Not an error: recording may start a new file from here. A failed read returns nothing
    // instead, which keeps recordCustomStemName from replacing the unread names with a single one.
    case files::ReadStatus::missing:
    case files::ReadStatus::empty:
        return std::vector<std::string>{};
    case files::ReadStatus::failed:
        return std::nullopt;
    case files::ReadStatus::ok:
        break;
    }
    if (text.find('\0') != std::string::npos || !limits::isWellFormedUtf8(text)) return std::nullopt;
    return parseCustomStemNames(text);
}

std::string stemNamesFolder() {
    return files::userConfigFolder();
}

std::string stemNamesFile(const std::string& folder) {
    return folder + "/Stem Names.txt";
}

bool recordCustomStemName(const std::string& folder, std::string_view name) {
    if (!recordableStemName(name) || !files::makeFolders(folder)) return false;
    const files::LockResult lock = files::lockFile(folder + "/.stem-names.lock");
    if (!lock.fd.valid()) return false;
    const std::string file = stemNamesFile(folder);
    // Read again under the lock, so a name that another writer has just added is kept by the
    // rewrite.
    auto names = readCustomStemNames(file);
    if (!names || holdsIgnoringCase(*names, name)) return false;
    names->emplace_back(name);
    keepNewest(*names);
    std::string text;
    for (const auto& n : *names) text += n + "\n";
    return files::writeCompleteTextFile(file, text);
}

} // namespace kirvo::rerovev
