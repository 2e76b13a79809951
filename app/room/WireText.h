#pragma once
// Command lines to the room authority: fields joined by tabs, a route's kind in upper case, and
// the identifier texts that route ids, room names and labels are made of.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "room/RerovevRoomClient.h"

namespace kirvo::room {

template <class Fields>
std::string joinedFields(const Fields& fields) {
    std::string line;
    for (const auto& field : fields) {
        if (!line.empty()) line += '\t';
        line += field;
    }
    return line;
}

inline std::string joined(std::initializer_list<std::string_view> fields) {
    return joinedFields(fields);
}

inline std::string joined(const std::vector<std::string>& fields) {
    return joinedFields(fields);
}

/** An ASCII letter, digit, "-", ".", ":" or "_". */
constexpr bool isIdentifierChar(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

/** 1 to `maxBytes` identifier characters. */
constexpr bool isIdentifier(std::string_view text, std::size_t maxBytes) noexcept {
    if (text.empty() || text.size() > maxBytes) return false;
    for (const char c : text)
        if (!isIdentifierChar(c)) return false;
    return true;
}

inline std::string kindLetter(const RerovevRoomClient::WireRoute& route) {
    return std::string(1, static_cast<char>(route.kind - 'a' + 'A'));
}

} // namespace kirvo::room
