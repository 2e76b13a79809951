#pragma once

// The bridge document: one row per shared-room source the page's bridge layer shows, chunked under
// "BRIDGE" (at most 256 KiB). Keys: "version" (1), "epoch" (odd), "scene" and "serial" (the
// revision text), then "rows": 1 to 16 rows with distinct "uid"s (compared byte for byte). A row
// is "available" (with "route", "sampleEnd" and a "meter" text of at most 12000 bytes holding a
// reading of 1 to 16 distinct labels), or "unavailable"/"waiting" with a "reason" of 1 to 64
// bytes. The meter text is kept as received; its decoded reading serves the check only.

#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlayBridge {
    static constexpr std::size_t maximumBytes = chunkKind("BRIDGE")->maximumDocumentBytes;
    static constexpr std::size_t maximumRows = 16;
    static constexpr std::size_t maximumUidBytes = 256;
    static constexpr std::size_t maximumReasonBytes = 64;
    static constexpr std::size_t maximumMeterBytes = 12000;
    static constexpr std::size_t maximumMeterLabels = 16;
    static constexpr std::size_t maximumLabelBytes = 32;
    static constexpr std::array<std::string_view, 3> statuses{"available", "unavailable", "waiting"};

    struct Row {
        std::string uid;                      // 1 to 256 bytes, no byte below 32 nor 127
        std::optional<std::string> route;     // "kirvo:connect:shared|<m|s|g>|<source id>"
        std::string status;                   // one of statuses
        std::optional<std::string> reason;    // not "available": 1 to 64 bytes
        std::optional<std::string> sampleEnd; // "available" only: safe decimal
        std::optional<std::string> meter;     // "available" only: JSON text of a meter reading

        // The row rules in order: uid, route, then by status (decodes and checks the meter text).
        bool valid() const;

        bool operator==(const Row&) const = default;
    };

    std::int64_t version = 0; // exactly 1
    std::string epoch;        // canonical decimal, odd
    std::string scene;        // canonical decimal, not "0"
    std::string serial;       // the assembly's revision text
    std::vector<Row> rows;

    // A completed BRIDGE assembly, or nothing.
    static std::optional<ExternalOverlayBridge> decode(const ExternalOverlayScene& scene);

    // True for "kirvo:connect:shared|" + "m", "s" or "g" + "|" + 1 to 128 bytes of letters,
    // digits, "-", ".", "_", ":".
    static bool isValidRoute(std::string_view route) noexcept;

    // The rules after the envelope: row count, distinct uids, each row in order.
    bool valid() const;
    std::string encode() const;

    std::uint64_t publicationEpoch() const noexcept;
    std::uint64_t publicationSerial() const noexcept;

    bool operator==(const ExternalOverlayBridge&) const = default;
};

} // namespace kirvo::overlay
