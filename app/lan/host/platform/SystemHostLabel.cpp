#include "lan/host/HostLabel.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kirvo::lan {
namespace {

// The file is a few lines; a larger one is not ours to read whole.
constexpr std::streamsize kMachineInfoBytes = 64 * 1024;

std::string machineInfo() {
    std::ifstream in("/etc/machine-info", std::ios::binary);
    if (!in) return {};
    std::string text(static_cast<std::size_t>(kMachineInfoBytes), '\0');
    in.read(text.data(), kMachineInfoBytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace

std::string systemHostLabel() {
    return hostLabel(machineInfo(), hostName());
}

} // namespace kirvo::lan
