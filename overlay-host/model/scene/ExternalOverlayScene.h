#pragma once

#include "model/scene/DocumentText.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace kirvo::overlay {

// One document reassembled from chunk lines: the revision its lines carried (>= 1) and the whole
// text (valid UTF-8, one JSON object whose "version" is 1, when it comes from the assembler).
class ExternalOverlayScene {
public:
    ExternalOverlayScene(std::uint64_t revision, DocumentText document) noexcept
        : revision_(revision), document_(std::move(document)) {}
    // A scene of a text that exists already (a copy of it).
    ExternalOverlayScene(std::uint64_t revision, std::string_view document)
        : ExternalOverlayScene(revision, DocumentText::copyOf(document)) {}

    std::uint64_t revision() const noexcept { return revision_; }
    std::string_view document() const noexcept { return document_.view(); }

    bool operator==(const ExternalOverlayScene& other) const noexcept {
        return revision_ == other.revision_ && document() == other.document();
    }

private:
    std::uint64_t revision_;
    DocumentText document_;
};

} // namespace kirvo::overlay
