#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kirvo::overlay {

// One document reassembled from chunk lines: the revision its lines carried (>= 1) and the whole
// text (valid UTF-8, one JSON object whose "version" is 1, when it comes from the assembler).
class ExternalOverlayScene {
public:
    ExternalOverlayScene(std::uint64_t revision, std::string document) noexcept
        : revision_(revision), document_(std::move(document)) {}

    std::uint64_t revision() const noexcept { return revision_; }
    const std::string& document() const noexcept { return document_; }

    bool operator==(const ExternalOverlayScene&) const = default;

private:
    std::uint64_t revision_;
    std::string document_;
};

} // namespace kirvo::overlay
