#include "logic/replies/MutationWire.h"

#include "programme/ProgrammeHeal.h"

#include <span>

namespace kirvo {
namespace {

constexpr std::string_view kUnknown = "unknown";

std::string_view wordAt(std::span<const std::string_view> words, std::uint64_t index,
                        std::string_view otherwise = kUnknown) noexcept {
    return index < words.size() ? words[index] : otherwise;
}

} // namespace

std::string_view workerExecWord(std::int32_t status) noexcept {
    static constexpr std::string_view kWords[] = {"executed", "cancelled", "closed", "faulted", "stale-revision"};
    return status < 0 ? kUnknown : wordAt(kWords, static_cast<std::uint64_t>(status));
}

std::string_view selectionEditWord(std::uint32_t status) noexcept {
    static constexpr std::string_view kWords[] = {"ok", "empty-range", "capacity-exhausted", "revision-exhausted",
                                                  "allocation-failed"};
    return wordAt(kWords, status);
}

std::string_view healPlanWord(std::uint32_t status) noexcept {
    return programmeHealPlanStatusToString(status);
}

std::string_view healRestoreWord(std::int32_t status) noexcept {
    static constexpr std::string_view kWords[] = {"ok", "invalid", "capacity-exhausted", "allocation-failed"};
    return status < 0 ? kUnknown : wordAt(kWords, static_cast<std::uint64_t>(status));
}

} // namespace kirvo
