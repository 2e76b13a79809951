#include "logic/editor/SnapshotPayload.h"

#include "json/SnapshotToJson.h"

#include <string_view>

namespace kirvo::editor {

void snapshotPayloadJson(const Snapshot& snapshot, std::string& out) {
    snapshotToJson(snapshot, out);
    // The plain-RMS member is a flat object, so its first "}" closes it.
    constexpr std::string_view kMember = ",\"plainRms\":{";
    const auto begin = out.find(kMember);
    if (begin == std::string::npos) return;
    const auto end = out.find('}', begin + kMember.size());
    if (end != std::string::npos) out.erase(begin, end + 1 - begin);
}

} // namespace kirvo::editor
