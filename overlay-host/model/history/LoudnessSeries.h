#pragma once

// What the history and seconds documents share: the leading fields that name one series of the
// publishing meter (with their rules and the publication accessors), the four optional readings
// of a row, and the row-count ranges of their forms.

#include "model/rules/DecimalText.h"
#include "wire-rules/OverlayLimits.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kirvo::overlay {

// An inclusive range of row (or record) counts a form allows.
struct RowRange {
    std::size_t minimum;
    std::size_t maximum;
    bool contains(std::size_t n) const noexcept { return n >= minimum && n <= maximum; }
    // A count carried as a signed JSON integer.
    bool containsCount(std::int64_t n) const noexcept { return n >= 0 && contains(static_cast<std::size_t>(n)); }
};

struct LoudnessSeriesHead {
    std::string epoch;       // canonical decimal, odd
    std::string generation;  // canonical decimal
    std::string selection;   // canonical decimal
    std::string serial;      // canonical decimal, not "0"
    double sampleRate = 0.0; // 1000 to 768000 Hz

    bool validHead() const noexcept {
        return isValidEpoch(epoch) && decimal(generation) && decimal(selection) && isValidSerial(serial) &&
               isValidDocumentSampleRate(sampleRate);
    }
    std::uint64_t publicationEpoch() const noexcept { return publicationValue(epoch); }
    std::uint64_t publicationSerial() const noexcept { return publicationValue(serial); }

    bool operator==(const LoudnessSeriesHead&) const = default;
};

template <class IO, class H>
void seriesHeadFields(IO& io, H& h) {
    io.text("epoch", h.epoch);
    io.text("generation", h.generation);
    io.text("selection", h.selection);
    io.text("serial", h.serial);
    io.number("sampleRate", h.sampleRate);
}

// The readings "m", "s", "tp" and "rms" of a row (fields of the same names).
template <class IO, class R>
void readingFields(IO& io, R& r) {
    io.optionalNumber("m", r.m);
    io.optionalNumber("s", r.s);
    io.optionalNumber("tp", r.tp);
    io.optionalNumber("rms", r.rms);
}

template <class R>
bool readingsAbsentOrFinite(const R& r) noexcept {
    auto ok = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
    return ok(r.m) && ok(r.s) && ok(r.tp) && ok(r.rms);
}

} // namespace kirvo::overlay
