/*
 * Turns the already split fields of a registration line into a publisher: the fixed-form fields
 * are checked first, then the label list is split, and `out` is written only once everything has
 * passed.
 */
#include "warden/PublisherLine.h"

#include "warden/WireText.h"

namespace kirvo {
namespace {
// Bounds the split below: the 18th piece ends the parse, however long the field is.
constexpr std::size_t maxLabelPieces = 17;
}

bool publisherFrom(const std::vector<std::string>& f, const std::string& connection,
                   RerovevRoomAuthority::Publisher& out) {
    using Role = RerovevRoomAuthority::Role;
    if (f.size() != 8) return false;
    if (f[2] != "M" && f[2] != "S") return false;
    if (f[7] != "1" && f[7] != "0") return false;
    double rate = 0.0;
    if (!wholeNumber(f[5], rate)) return false;
    std::vector<std::string> labels;
    std::size_t start = 0;
    // An empty field gives one empty label, and "L,,R" gives "L", "" and "R".
    for (;;) {
        const std::size_t comma = f[6].find(',', start);
        labels.push_back(f[6].substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (labels.size() > maxLabelPieces) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    RerovevRoomAuthority::Publisher p;
    p.id = f[1];
    p.connection = connection;
    p.preferredRole = f[2] == "M" ? Role::Master : Role::Stem;
    p.stemName = f[3];
    p.roomId = f[4];
    p.format.sampleRate = rate;
    p.format.labels = std::move(labels);
    p.active = f[7] == "1";
    out = std::move(p);
    return true;
}

} // namespace kirvo
