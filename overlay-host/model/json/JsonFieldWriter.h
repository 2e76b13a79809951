#pragma once

// Writes a record's fields as one JSON object, through the same field list that
// `JsonFieldReader` reads: required fields always, optional ones only when present. Real numbers
// take their shortest form that reads back to the same double (sign of zero included); texts are escaped by
// `JsonWriter`.
//
// Construct it, run the field list, then call `finish()` once to close the object.

#include "json/JsonWriter.h"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kirvo::overlay {

class JsonFieldWriter {
public:
    explicit JsonFieldWriter(std::string& out) : json_(out) { json_.raw("{"); }

    void finish() { json_.raw("}"); }

    template <std::integral T>
    void integer(std::string_view key, const T& v) {
        if constexpr (std::is_signed_v<T>)
            name(key).integer(static_cast<std::int64_t>(v));
        else
            name(key).unsignedInteger(static_cast<std::uint64_t>(v));
    }
    void number(std::string_view key, const double& v) {
        name(key);
        writeNumber(v);
    }
    void boolean(std::string_view key, const bool& v) { name(key).boolean(v); }
    void text(std::string_view key, const std::string& v) { name(key).string(v); }

    template <std::integral T>
    void optionalInteger(std::string_view key, const std::optional<T>& v) {
        if (v) integer(key, *v);
    }
    void optionalNumber(std::string_view key, const std::optional<double>& v) {
        if (v) number(key, *v);
    }
    void optionalText(std::string_view key, const std::optional<std::string>& v) {
        if (v) text(key, *v);
    }

    // An array of plain entries (the types JsonFieldReader::array reads).
    template <class T>
    void array(std::string_view key, const std::vector<T>& items) {
        name(key).raw("[");
        bool first = true;
        for (const T& item : items) {
            if (!first) json_.raw(",");
            first = false;
            writeItem(item);
        }
        json_.raw("]");
    }

    template <class T>
    void optionalArray(std::string_view key, const std::optional<std::vector<T>>& items) {
        if (items) array(key, *items);
    }

    template <class R, class Fields>
    void object(std::string_view key, const R& v, Fields fields) {
        name(key);
        JsonFieldWriter inner(json_.text());
        fields(inner, v);
        inner.finish();
    }

    template <class R, class Fields>
    void optionalObject(std::string_view key, const std::optional<R>& v, Fields fields) {
        if (v) object(key, *v, fields);
    }

    template <class R, class Fields>
    void objectArray(std::string_view key, const std::vector<R>& items, Fields fields) {
        name(key).raw("[");
        bool first = true;
        for (const R& item : items) {
            if (!first) json_.raw(",");
            first = false;
            JsonFieldWriter inner(json_.text());
            fields(inner, item);
            inner.finish();
        }
        json_.raw("]");
    }

    template <class R, class Fields>
    void optionalObjectArray(std::string_view key, const std::optional<std::vector<R>>& items, Fields fields) {
        if (items) objectArray(key, *items, fields);
    }

private:
    template <class T>
    void writeItem(const T& v) {
        if constexpr (std::same_as<T, double>)
            writeNumber(v);
        else if constexpr (std::same_as<T, bool>)
            json_.boolean(v);
        else if constexpr (std::same_as<T, std::string>)
            json_.string(v);
        else if constexpr (std::same_as<T, std::optional<double>>) {
            if (v)
                writeNumber(*v);
            else
                json_.null();
        } else if constexpr (std::is_signed_v<T>)
            json_.integer(static_cast<std::int64_t>(v));
        else
            json_.unsignedInteger(static_cast<std::uint64_t>(v));
    }

    void writeNumber(double v) {
        // "-0" would read back as the integer 0; "-0.0" keeps the sign.
        if (v == 0.0 && std::signbit(v))
            json_.raw("-0.0");
        else
            json_.number(v);
    }

    JsonWriter& name(std::string_view key) {
        if (!first_) json_.raw(",");
        first_ = false;
        return json_.key(key);
    }

    JsonWriter json_;
    bool first_ = true;
};

// The record as one JSON object through its field list.
template <class R, class Fields>
std::string writeRecord(const R& record, Fields fields) {
    std::string out;
    JsonFieldWriter writer(out);
    fields(writer, record);
    writer.finish();
    return out;
}

} // namespace kirvo::overlay
