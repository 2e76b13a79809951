#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kirvo {

/// Identity of a metered source, checked by ProgrammeIngester::make.
struct SourceEnvelope {
    std::string sourceId;                       ///< 1..128 bytes of well-formed UTF-8
    std::uint64_t producerGeneration = 0;       ///< not 0
    double sampleRate = 0.0;                    ///< Hz, finite, 8,000..192,000
    std::uint32_t channels = 0;                 ///< 1..32
    std::vector<std::string> measurementLabels; ///< one per channel, 1..32 bytes of UTF-8 each, all different
};

} // namespace kirvo
