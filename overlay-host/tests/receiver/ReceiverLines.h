#pragma once

// Wire text for the receiver's tests: each builder gives complete lines, line feeds included, of
// a valid document (epoch "3", generation "2", scene revision "1" unless given).

#include "receiver/ExternalOverlayDisplay.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo::overlay::lines {

std::string frame(std::uint64_t sequence, std::string epoch = "3");
std::string history(std::string serial, std::string epoch = "3", std::string generation = "2");
std::string historyBase(std::uint64_t revision, std::string epoch = "3", std::int64_t step = 4800);
std::string transport(std::string serial, std::string epoch = "3", std::string generation = "2");
std::string transportBase(std::uint64_t revision, std::string epoch = "3", std::string generation = "2");
std::string spectrum(std::string serial, std::string scene = "1", std::string epoch = "3");
std::string correlation(std::string serial, std::string scene = "1", std::string epoch = "3");
std::string meter(std::uint64_t revision, std::string clearSerial, std::string scene = "1", std::string epoch = "3");
std::string scene(std::uint64_t revision);
std::string view(std::string_view action, std::string_view epoch, std::string_view serial,
                 std::string_view target = "main");

// A display as text: "source@epoch" then each present document with its serial (the frame its
// sequence, the scene its revision) and each view command, in the display's field order.
std::string describe(const ExternalOverlayDisplay& display);

} // namespace kirvo::overlay::lines
