#pragma once

#include <string>
#include <vector>

namespace kirvo::plugin {

/// What the plug-in's layout is: published by prepare, read by the editor.
struct HostInfo {
    double sampleRate = 48000.0;
    int channels = 2;
    std::vector<std::string> labels;
};

} // namespace kirvo::plugin
