#include "logic/RerovevStemName.h"

#include "room/RerovevBroker.h"

namespace kirvo::rerovev {

bool validStemName(std::string_view name) noexcept {
    // Other white space below U+0020 is a control character, refused anyway.
    return name.find_first_not_of(' ') != std::string_view::npos && RerovevBroker::validStemName(name);
}

} // namespace kirvo::rerovev
