/*
 * Converts a remembered room to JSON text and back through one shared set of member names.
 * Encoding appends to a single string; decoding parses the whole text first, then walks its
 * members once and fills a local room. That room is handed out only when each recognised member
 * had the right type and a key was decoded, so a refusal never exposes a half-filled room.
 */
#include "lan/transport/RerovevLanSavedRoom.h"

#include "json/JsonValue.h"
#include "json/JsonWriter.h"
#include "limits/Base64.h"

namespace kirvo {
namespace {

constexpr std::string_view kHost = "host";
constexpr std::string_view kPort = "port";
constexpr std::string_view kFingerprint = "fingerprint";
constexpr std::string_view kName = "name";
constexpr std::string_view kKey = "key";

// A present optional text: none for null, false for another type.
bool readText(const JsonValue& value, std::optional<std::string>& into) {
    if (value.isNull()) {
        // Null clears the value, so it reads back the same as an absent member.
        into.reset();
        return true;
    }
    const std::string* text = value.string();
    if (!text) return false;
    into = *text;
    return true;
}

bool readInteger(const JsonValue& value, std::optional<std::int64_t>& into) {
    if (value.isNull()) {
        into.reset();
        return true;
    }
    if (const std::int64_t* v = value.int64()) {
        into = *v;
        return true;
    }
    return false;
}

} // namespace

std::string RerovevLanSavedRoom::encode() const {
    std::string text;
    JsonWriter json(text);
    json.raw("{");
    const auto member = [&](std::string_view name) -> JsonWriter& {
        // The opening brace alone makes the size 1, so a larger size means a member is already
        // there and needs a comma after it. With no host and port 80, the port follows the brace
        // directly and the key gets the comma.
        if (text.size() > 1) json.raw(",");
        return json.key(name);
    };
    if (host) member(kHost).string(*host);
    if (port) member(kPort).integer(*port);
    if (fingerprint) member(kFingerprint).string(*fingerprint);
    if (name) member(kName).string(*name);
    member(kKey).string(limits::base64Encode(key));
    json.raw("}");
    return text;
}

std::optional<RerovevLanSavedRoom> RerovevLanSavedRoom::decode(std::string_view text) {
    // Tested before parsing, so an oversized text costs no parse; exactly 1,024 bytes still
    // passes.
    if (text.size() > maxTextBytes) return std::nullopt;
    const auto parsed = JsonValue::parse(text);
    if (!parsed || !parsed->object()) return std::nullopt;
    RerovevLanSavedRoom room;
    bool hasKey = false;
    for (const JsonMember& member : *parsed->object()) {
        const std::string_view name = member.key;
        bool ok = true;
        if (name == kHost) {
            ok = readText(member.value, room.host);
        } else if (name == kPort) {
            ok = readInteger(member.value, room.port);
        } else if (name == kFingerprint) {
            ok = readText(member.value, room.fingerprint);
        } else if (name == kName) {
            ok = readText(member.value, room.name);
        } else if (name == kKey) {
            const std::string* encoded = member.value.string();
            auto bytes = encoded ? limits::base64Decode(*encoded) : std::nullopt;
            // A null key is refused here because it yields no string, unlike null in the four
            // optional members.
            ok = bytes.has_value();
            if (ok) room.key = std::move(*bytes);
            hasKey = ok;
        }
        if (!ok) return std::nullopt;
    }
    if (!hasKey) return std::nullopt;
    return room;
}

} // namespace kirvo
