#pragma once
// The bus-format record the service keeps per publishing source: what its publisher last reported
// and the state of the last change a client asked for.

#include <cstdint>
#include <string>

namespace kirvo {

struct SourceLayout {
    std::string connection; ///< the connection whose publisher last reported
    std::int32_t channels = 0;
    std::int32_t format = 0; ///< 0 host layout, 1..7 a row of the bus-format table
    std::int32_t generation = 0;
    std::uint64_t requestId = 0; ///< the last request made for the source, 0 for none
    std::int32_t requestedFormat = 0;
    std::int32_t requestedGeneration = 0;
    std::string requestStatus = "none"; ///< "none", "queued", "applied" or "refused"
};

} // namespace kirvo
