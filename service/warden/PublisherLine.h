#pragma once
// The registration line of a publisher ("R" and "U").

#include <string>
#include <vector>

#include "room/RerovevRoomAuthority.h"

namespace kirvo {

/** Parses an 8-field registration line into a publisher whose `connection` is `connection`. False
    when malformed: another field count, a role other than "M"/"S", an active flag other than
    "1"/"0", a rate that does not parse completely, or 18 or more comma-separated labels. Lengths,
    characters, the label limit of 16 and uniqueness are left to the registry. */
bool publisherFrom(const std::vector<std::string>& fields, const std::string& connection,
                   RerovevRoomAuthority::Publisher& out);

} // namespace kirvo
