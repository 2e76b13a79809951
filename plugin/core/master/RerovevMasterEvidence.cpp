#include "master/RerovevMasterEvidence.h"

namespace kirvo {

void RerovevMasterEvidence::reset() noexcept {
    // Copied from one shared empty record: a temporary of this size would sit on the caller's stack.
    static const RerovevMasterEvidence empty{};
    *this = empty;
}

} // namespace kirvo
