/*
 * Turns a juce::var into JSON text by walking it recursively, and hands the reverse direction to
 * JUCE's parser. The walk writes straight into one string through a shared JsonWriter, placing
 * brackets and commas itself while the writer formats scalars, strings and keys.
 */
#include "juce/VarJson.h"

#include "json/JsonWriter.h"

namespace kirvo {

namespace {

// The root has depth 0, so a value at depth 64 is still written and anything nested below it
// becomes null, which keeps the text valid JSON.
void write(JsonWriter& out, const juce::var& value, int depth) {
    // Deeper than any page payload; a cycle through shared objects would not end otherwise.
    if (depth > 64) {
        out.null();
        return;
    }
    if (value.isBool()) {
        out.boolean(static_cast<bool>(value));
    } else if (value.isInt()) {
        out.integer(static_cast<int>(value));
    } else if (value.isInt64()) {
        out.integer(static_cast<juce::int64>(value));
    } else if (value.isDouble()) {
        out.number(static_cast<double>(value));
    } else if (value.isString()) {
        out.string(value.toString().toStdString());
    } else if (const auto* array = value.getArray()) {
        out.raw("[");
        for (int i = 0; i < array->size(); ++i) {
            if (i > 0) out.raw(",");
            write(out, array->getReference(i), depth + 1);
        }
        out.raw("]");
    } else if (const auto* block = value.getBinaryData()) {
        // Bytes go out as plain numbers: the two bytes 1 and 255 give [1,255].
        out.raw("[");
        const auto* bytes = static_cast<const juce::uint8*>(block->getData());
        for (size_t i = 0; i < block->getSize(); ++i) {
            if (i > 0) out.raw(",");
            out.integer(bytes[i]);
        }
        out.raw("]");
    } else if (auto* object = value.getDynamicObject()) {
        out.raw("{");
        // Tracks whether a property has been written, not its position: methods are skipped, so
        // with a method first and then a = 1 an index test would leave a leading comma before "a".
        bool first = true;
        for (const auto& property : object->getProperties()) {
            if (property.value.isMethod()) continue;
            if (!first) out.raw(",");
            first = false;
            out.key(property.name.toString().toStdString());
            write(out, property.value, depth + 1);
        }
        out.raw("}");
    } else {
        out.null();
    }
}

} // namespace

std::string varToJson(const juce::var& value) {
    std::string text;
    JsonWriter writer(text);
    write(writer, value, 0);
    return text;
}

juce::var jsonToVar(const std::string& json) {
    // Any value: a page event may carry a bare text (the storage map's JSON), which JSON::parse refuses.
    return juce::JSON::fromString(juce::String::fromUTF8(json.data(), static_cast<int>(json.size())));
}

} // namespace kirvo
