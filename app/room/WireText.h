#pragma once
// Command lines to the room authority: fields joined by tabs, and a route's kind in upper case.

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

inline std::string kindLetter(const RerovevRoomClient::WireRoute& route) {
    return std::string(1, static_cast<char>(route.kind - 'a' + 'A'));
}

} // namespace kirvo::room
