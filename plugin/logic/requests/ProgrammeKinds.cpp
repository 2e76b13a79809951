#include "logic/requests/ProgrammeKinds.h"

namespace kirvo::plugin {

std::span<const ProgrammeReadHandler> programmeReadHandlers() noexcept {
    return {};
}

std::span<const ProgrammeImmediateHandler> programmeImmediateHandlers() noexcept {
    return {};
}

} // namespace kirvo::plugin
