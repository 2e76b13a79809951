/*
 * Maps the clock history's answer codes to each result kind's own sub-status numbers through one
 * table per kind, with a fallback for codes outside the table.
 */
#include "owner/OwnedResult.h"

#include <array>

namespace kirvo::owner {
namespace {

// Index = the clock history's answer 0..8.
constexpr std::array<std::uint32_t, 9> kEdited{0, 9, 9, 4, 9, 5, 6, 7, 10};
// Answers 6 and 8, which the edited table keeps apart, both become unattested here.
constexpr std::array<std::uint32_t, 9> kSource{0, 4, 4, 3, 4, 5, 4, 6, 4};
constexpr std::array<std::uint32_t, 9> kStatistics{0, 2, 4, 7, 6, 8, 9, 8, 5};
// Differs from kStatistics only at answer 6, which is invalid here instead of an allocation
// failure.
constexpr std::array<std::uint32_t, 9> kPlainRms{0, 2, 4, 7, 6, 8, 8, 8, 5};

std::uint32_t lookup(const std::array<std::uint32_t, 9>& table, std::int32_t answer,
                     std::uint32_t otherwise) noexcept {
    // The signed comparison comes before the cast, so -1 and 9 both take the fallback.
    if (answer < 0 || answer >= static_cast<std::int32_t>(table.size())) return otherwise;
    return table[static_cast<std::size_t>(answer)];
}

} // namespace

std::uint32_t editedRadarSubStatus(std::int32_t answer) noexcept {
    return lookup(kEdited, answer, edited_status::kUnattested);
}
std::uint32_t sourceRadarSubStatus(std::int32_t answer) noexcept {
    return lookup(kSource, answer, source_status::kUnattested);
}
std::uint32_t statisticsSubStatus(std::int32_t answer) noexcept {
    return lookup(kStatistics, answer, statistics_status::kInvalid);
}
std::uint32_t plainRmsSubStatus(std::int32_t answer) noexcept {
    return lookup(kPlainRms, answer, statistics_status::kInvalid);
}

} // namespace kirvo::owner
