#pragma once

// The history document's field list, shared by its own decoder and by the documents that embed a
// history object (the archive's short tails).

#include "model/history/LoudnessSeries.h"

namespace kirvo::overlay {

namespace historyfields {

template <class IO, class R>
void rowFields(IO& io, R& r) {
    io.text("epoch", r.epoch);
    io.text("seq", r.seq);
    io.text("begin", r.begin);
    io.text("end", r.end);
    readingFields(io, r);
    io.integer("flags", r.flags);
}

} // namespace historyfields

template <class IO, class H>
void historyFields(IO& io, H& h) {
    seriesHeadFields(io, h);
    io.integer("step", h.step);
    io.objectArray("rows", h.rows, [](auto& inner, auto& r) { historyfields::rowFields(inner, r); });
}

} // namespace kirvo::overlay
