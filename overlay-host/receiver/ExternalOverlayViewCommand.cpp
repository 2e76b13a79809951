/*
 * Maps a view command to and from JSON through one field list, so that encode and decode agree on
 * the keys and their order. Decoding also checks both values.
 */
#include "receiver/ExternalOverlayViewCommand.h"

#include "model/json/JsonFieldReader.h"
#include "model/json/JsonFieldWriter.h"
#include "receiver/OverlayLineGrammar.h"

namespace kirvo::overlay {

namespace {

template <class IO, class R>
void viewCommandFields(IO& io, R& r) {
    io.text("serial", r.serial);
    io.text("view", r.view);
}

} // namespace

std::string ExternalOverlayViewCommand::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { viewCommandFields(io, r); });
}

std::optional<ExternalOverlayViewCommand> ExternalOverlayViewCommand::decode(std::string_view json) {
    auto command = readRecord<ExternalOverlayViewCommand>(json, [](auto& io, auto& r) { viewCommandFields(io, r); });
    // The serial stays text: viewSerial only checks it here, and the number it returns is
    // discarded.
    if (!command || !viewSerial(command->serial) || !validView(command->view)) return std::nullopt;
    return command;
}

} // namespace kirvo::overlay
