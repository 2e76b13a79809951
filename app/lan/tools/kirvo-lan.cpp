// kirvo-lan: the LAN protocol from the command line.
//
//   kirvo-lan inventory < REPLY           prints the routes of an inventory reply (exit 1: refused)
//   kirvo-lan pcm-request ROUTE FRAMES [--timed] [--delay MS] < REPLY
//                                         prints the PCM request built from an inventory reply

#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "lan/RerovevLanInventory.h"

namespace {

using kirvo::RerovevLanInventory;

constexpr int usage = 64;
constexpr int refused = 1;

int printUsage() {
    std::fputs("usage: kirvo-lan inventory < REPLY\n"
               "       kirvo-lan pcm-request ROUTE FRAMES [--timed] [--delay MS] < REPLY\n",
               stderr);
    return usage;
}

std::optional<std::int64_t> number(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<RerovevLanInventory> inventoryFromInput() {
    const std::string reply{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return RerovevLanInventory::decode(reply);
}

int inventory() {
    const auto inventory = inventoryFromInput();
    if (!inventory) return refused;
    std::printf("room %s master %s epoch %s session %s\n", inventory->roomId.c_str(), inventory->masterId.c_str(),
                inventory->authorityEpoch.c_str(), inventory->sessionSerial.c_str());
    for (const auto& route : inventory->routes) {
        std::string labels;
        for (const auto& label : route.labels) labels += (labels.empty() ? "" : ",") + label;
        std::printf("%s\t%s\t%s\t%g\t%s\n", route.kind.c_str(), route.id.c_str(), route.name.c_str(), route.sampleRate,
                    labels.c_str());
    }
    return 0;
}

int pcmRequest(const std::vector<std::string>& args) {
    const auto frames = number(args[2]);
    bool timed = false;
    std::int64_t delay = 0;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--timed") {
            timed = true;
        } else if (args[i] == "--delay" && i + 1 < args.size() && number(args[i + 1])) {
            delay = *number(args[++i]);
        } else {
            return printUsage();
        }
    }
    if (!frames) return printUsage();
    const auto inventory = inventoryFromInput();
    if (!inventory) return refused;
    const auto request = inventory->pcmRequest(args[1], *frames, timed, delay, std::nullopt);
    if (!request) return refused;
    std::fwrite(request->data(), 1, request->size(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return printUsage();
    if (args[0] == "inventory" && args.size() == 1) return inventory();
    if (args[0] == "pcm-request" && args.size() >= 3) return pcmRequest(args);
    return printUsage();
}
