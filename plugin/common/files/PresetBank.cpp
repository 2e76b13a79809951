/*
 * Reads and replaces one shared text file with an optimistic check. A reader gets the text through
 * layoutBankStateJson() and later hands it back to writeLayoutBank() with the new text; the write
 * goes ahead only if the file, reread under the lock, still holds the old one.
 */
#include "PresetBank.h"

#include "json/JsonWriter.h"
#include "platform/FileCalls.h"

#include <filesystem>

namespace kirvo::files {
namespace {

std::size_t announcedLength(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

std::size_t encodedLength(std::uint32_t cp) noexcept {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

} // namespace

bool utf8LengthHolds(const std::string& bytes) noexcept {
    std::size_t sum = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = announcedLength(lead);
        if (n == 0) return false; // a stray continuation byte or an impossible lead
        // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9, which encodes to two bytes again.
        std::uint32_t cp = n == 1 ? lead : lead & (0x7Fu >> n);
        std::size_t taken = 1;
        while (taken < n && i + taken < bytes.size() && (static_cast<unsigned char>(bytes[i + taken]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + taken]) & 0x3Fu);
            ++taken;
        }
        // Stopping here leaves the sum below the byte count, so text with a zero code point fails.
        if (cp == 0) break;
        sum += encodedLength(cp);
        i += taken;
    }
    // An overlong form shows up as a shortfall: C1 81 decodes to 0x41, which needs one byte where
    // two were used.
    return sum == bytes.size();
}

std::optional<std::string> readLayoutBank(const std::string& file) {
    std::string text;
    switch (readWholeFile(file, kLayoutBankMaxBytes, text)) {
    case ReadStatus::missing:
        // No file counts as an empty bank, so a first write passes with an empty previous text. An
        // existing empty file counts as unreadable instead.
        return std::string();
    case ReadStatus::empty:
    case ReadStatus::failed:
        return std::nullopt;
    case ReadStatus::ok:
        break;
    }
    if (!utf8LengthHolds(text)) return std::nullopt;
    return text;
}

std::string layoutBankStateJson(const std::string& file) {
    const auto text = readLayoutBank(file);
    if (!text) return "{}";
    std::string out;
    JsonWriter(out).raw("{").key("raw").string(*text).raw("}");
    return out;
}

std::string writeLayoutBank(const std::string& file, const std::vector<std::optional<std::string>>& args) {
    if (args.size() != 2 || !args[0] || !args[1]) return bank_message::kInvalidRequest;
    const std::string& previous = *args[0];
    const std::string& next = *args[1];
    // The previous text may be empty, for a bank not yet created; the next may not, as
    // readLayoutBank() would refuse the resulting file.
    if (previous.size() > kLayoutBankMaxBytes || next.empty() || next.size() > kLayoutBankMaxBytes)
        return bank_message::kInvalidSize;
    const auto folder = std::filesystem::path(file).parent_path();
    if (!makeFolders(folder.string())) return bank_message::kFolder;
    const auto lock = tryLockFile((folder / kLayoutBankLockName).string());
    if (!lock.opened) return bank_message::kLock;
    if (lock.busy) return bank_message::kBusy;
    // The lock must already be held here and lasts until the return, so no other writer that takes
    // it can slip in between comparison and replacement. If two pages both read A and one writes
    // B, the other still passes A and gets kChanged.
    const auto current = readLayoutBank(file);
    if (!current) return bank_message::kRead;
    if (*current != previous) return bank_message::kChanged;
    if (!writeCompleteTextFile(file, next)) return bank_message::kWrite;
    return {};
}

} // namespace kirvo::files
