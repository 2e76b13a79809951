// kirvo-input-probe --list: prints what the application's audio input can capture, one JSON
// object per line in list order: {"id":…,"uid":…,"name":…,"inputs":…,"rate":…,"kind":…}.
// Exit status 0 after listing (also when nothing is found), 2 on a usage error.

#include "input/NativeInput.h"
#include "input/platform/LinuxAudioSystem.h"
#include "json/JsonWriter.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Probing PCMs that fail to open is expected here; ALSA would print each failure.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::string deviceLine(const kirvo::NativeInput::Device& device) {
    std::string line;
    kirvo::JsonWriter json(line);
    json.raw("{").key("id").unsignedInteger(device.id);
    json.raw(",").key("uid").string(device.uid);
    json.raw(",").key("name").string(device.name);
    json.raw(",").key("inputs").integer(device.inputs);
    json.raw(",").key("rate").number(device.rate);
    json.raw(",").key("kind").string(device.kind);
    json.raw("}\n");
    return line;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "--list") {
        std::fputs("usage: kirvo-input-probe --list\n", stderr);
        return 2;
    }
    snd_lib_error_set_handler(quietAlsa);
    kirvo::LinuxAudioSystem system;
    for (const auto& device : kirvo::NativeInput::sources(system)) std::fputs(deviceLine(device).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
