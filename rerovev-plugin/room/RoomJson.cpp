/*
 * Turns broker sources and groups into JSON array texts. Both public functions hand their list and
 * a member-writing lambda to one template, which owns the brackets, braces and separating commas
 * between objects. The lambdas fix the member names and their order, and text values pass through
 * the writer's wire-string form, as the keys do. The output gathers in one local string that the
 * function returns, so no state outlives a call.
 */
#include "room/RoomJson.h"

#include "json/JsonWriter.h"

namespace kirvo {
namespace {
constexpr int kRateDecimals = 6;

const char* roleText(RerovevBroker::Role role) {
    return role == RerovevBroker::Role::Master ? "Master" : "Stem";
}

void stringArray(JsonWriter& json, const std::vector<std::string>& texts) {
    json.raw("[");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) json.raw(",");
        json.wireString(texts[i]);
    }
    json.raw("]");
}

// Keys are plain ASCII, written as they stand.
void key(JsonWriter& json, std::string_view name, bool first = false) {
    // The caller has to mark an object's first key: without `first`, a comma would follow the
    // opening brace and the text would no longer be JSON.
    if (!first) json.raw(",");
    json.wireString(name).raw(":");
}

// writeOne writes members alone, beginning with a first key. An empty list skips the loop and
// gives [].
template <class Item, class WriteOne>
std::string jsonArray(const std::vector<Item>& items, WriteOne writeOne) {
    std::string text;
    JsonWriter json(text);
    json.raw("[");
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) json.raw(",");
        json.raw("{");
        writeOne(json, items[i]);
        json.raw("}");
    }
    json.raw("]");
    return text;
}
} // namespace

std::string sourcesJson(const std::vector<RerovevBroker::Source>& sources) {
    return jsonArray(sources, [](JsonWriter& json, const RerovevBroker::Source& source) {
        key(json, "id", true);
        json.wireString(source.id);
        key(json, "active");
        json.boolean(source.active);
        key(json, "preferredRole");
        json.wireString(roleText(source.preferredRole));
        key(json, "effectiveRole");
        json.wireString(roleText(source.effectiveRole));
        key(json, "standby");
        json.boolean(source.standby);
        key(json, "roomId");
        json.wireString(source.roomId);
        key(json, "stemName");
        json.wireString(source.stemName);
        key(json, "sampleRate");
        json.fixed(source.sampleRate, kRateDecimals);
        key(json, "labels");
        stringArray(json, source.labels);
        key(json, "groupId");
        json.wireString(source.groupId);
    });
}

std::string groupsJson(const std::vector<RerovevBroker::Group>& groups) {
    return jsonArray(groups, [](JsonWriter& json, const RerovevBroker::Group& group) {
        key(json, "id", true);
        json.wireString(group.id);
        key(json, "roomId");
        json.wireString(group.roomId);
        key(json, "name");
        json.wireString(group.name);
        // Rate and labels sit in the group's nested format but are written at the object's top
        // level, beside its ids.
        key(json, "sampleRate");
        json.fixed(group.format.sampleRate, kRateDecimals);
        key(json, "labels");
        stringArray(json, group.format.labels);
        key(json, "memberIds");
        stringArray(json, group.memberIds);
        key(json, "onlineIds");
        stringArray(json, group.onlineIds);
        key(json, "generation");
        json.unsignedInteger(group.generation);
    });
}

} // namespace kirvo
