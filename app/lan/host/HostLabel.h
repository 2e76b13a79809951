#pragma once

// The computer's name that an advertised room carries after its fingerprint: the pretty host
// name of /etc/machine-info ("PRETTY_HOSTNAME=", shell-style quoting), else the host name, else
// "Mac".

#include <string>
#include <string_view>

namespace kirvo::lan {

inline constexpr std::string_view fallbackHostLabel = "Mac";

/// The label from the text of /etc/machine-info (empty when unreadable) and the host name
/// (empty when unknown).
std::string hostLabel(std::string_view machineInfo, std::string_view hostName);

/// The label of this machine (platform/SystemHostLabel.cpp).
std::string systemHostLabel();

} // namespace kirvo::lan
