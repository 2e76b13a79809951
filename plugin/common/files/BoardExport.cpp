/*
 * Plans the export of a board document without writing a file: it parses the JSON, picks one of
 * three kinds from the schema, checks what that kind requires and proposes a file name. The plan
 * is filled in stages, first kind and titles, then validity, then the name, so a refused document
 * still carries the title for its failure message.
 */
#include "BoardExport.h"

#include "json/JsonValue.h"

#include <array>
#include <optional>

namespace kirvo::files {
namespace {

// Equal to 1 as the page's loose comparison has it: 1, 1.0, "1" or true.
bool isOne(const JsonValue* v) {
    if (v == nullptr) return false;
    if (const auto* b = v->boolean()) return *b;
    if (const auto* s = v->string()) return *s == "1";
    const auto n = v->number();
    return n && *n == 1.0;
}

std::size_t codePoints(std::string_view text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts as
    // one.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool goodName(const JsonValue* name) {
    const auto* s = name != nullptr ? name->string() : nullptr;
    return s != nullptr && !s->empty() && codePoints(*s) <= kBoardExportNameMax;
}

bool goodLayout(const JsonValue* layout) {
    if (layout == nullptr || layout->object() == nullptr) return false;
    const auto* schema = layout->findString("schema");
    const auto* cards = layout->find("cards");
    return schema != nullptr && *schema == "kirvo-meter-board" && isOne(layout->find("version")) && cards != nullptr &&
           cards->array() != nullptr;
}

} // namespace

std::string legalFileName(std::string_view name) {
    constexpr std::string_view kIllegal = "\"#@,;:<>*^|?\\/";
    std::string out;
    // Illegal characters are dropped, not replaced: "A/B: mix" becomes "AB mix".
    for (const char c : name)
        if (kIllegal.find(c) == std::string_view::npos) out += c;
    return out;
}

BoardExportPlan planBoardExport(std::string_view json, const std::tm& localTime) {
    std::optional<JsonValue> document;
    // The size is checked before parsing, so an oversized text is never parsed. Empty, oversized
    // and malformed input all leave the document unset.
    if (!json.empty() && json.size() <= kBoardExportMaxBytes) document = JsonValue::parse(json);
    const auto* schema = document ? document->findString("schema") : nullptr;
    const bool preset = schema != nullptr && *schema == "kirvo-meter-board-preset";
    const bool overlay = schema != nullptr && *schema == "kirvo-meter-overlay-layout";

    BoardExportPlan plan;
    // A missing or unknown schema counts as a board, and goodLayout then refuses it because it
    // requires the board schema.
    plan.kind = overlay ? BoardExportKind::overlay : preset ? BoardExportKind::preset : BoardExportKind::board;
    const char* what = overlay ? "overlay layout" : preset ? "board preset" : "board";
    plan.dialogTitle = std::string("Export ") + what;
    plan.failureTitle = std::string("Could not export ") + what;
    if (!document) return plan;

    const auto* name = document->find("name");
    if (overlay) {
        const auto* layout = document->find("layout");
        plan.valid =
            isOne(document->find("version")) && layout != nullptr && layout->object() != nullptr && goodName(name);
    } else if (preset) {
        plan.valid = goodLayout(document->find("snapshot")) && isOne(document->find("version")) && goodName(name);
    } else {
        plan.valid = goodLayout(&*document);
    }
    if (!plan.valid) return plan;

    if (overlay) {
        plan.fileName = "kirvo-meter-overlay-layout.json";
    } else if (preset) {
        plan.fileName = "kirvo-meter-preset-" + legalFileName(*name->string()) + ".json";
    } else {
        std::array<char, 32> stamp{};
        // Dashes take the place of colons in the time, since a colon is among the characters
        // legalFileName removes.
        std::strftime(stamp.data(), stamp.size(), "%Y-%m-%dT%H-%M-%S", &localTime);
        plan.fileName = std::string("kirvo-meter-board-") + stamp.data() + ".json";
    }
    return plan;
}

} // namespace kirvo::files
