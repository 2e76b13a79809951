// kirvo-overlay-listen [--dir D]: runs an overlay receiver in D (the per-user folder by default)
// until SIGINT or SIGTERM and prints, one line each, every display it is handed
// ("display source S epoch E kinds K,…" or "display none") and every frame-mode request
// ("frame-mode source S MODE"). Exit 0, 1 when the receiver cannot listen, 2 on a usage error.

#include "receiver/ExternalOverlayReceiver.h"

#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace kirvo::overlay;

std::string kinds(const ExternalOverlayDisplay& d) {
    std::string out;
    const auto add = [&](std::string_view name, bool present) {
        if (!present) return;
        if (!out.empty()) out += ',';
        out += name;
    };
    add("frame", d.frame != nullptr);
    add("scene", d.scene != nullptr);
    add("archive", d.archive != nullptr);
    add("transport", d.transport != nullptr);
    add("transportBackfill", d.transportBackfill != nullptr);
    add("history", d.history != nullptr);
    add("historyBackfill", d.historyBackfill != nullptr);
    add("seconds", d.seconds != nullptr);
    add("secondsBackfill", d.secondsBackfill != nullptr);
    add("spectrum", d.spectrum != nullptr);
    add("spectrogram", d.spectrogram != nullptr);
    add("vu", d.vu != nullptr);
    add("goniometer", d.goniometer != nullptr);
    add("downmix", d.downmix != nullptr);
    add("meterView", d.meterView != nullptr);
    add("spatial", d.spatial != nullptr);
    add("vectorscope", d.vectorscope != nullptr);
    add("bridge", d.bridge != nullptr);
    add("correlation", d.correlation != nullptr);
    for (const auto& [action, command] : d.viewActions) add("view:" + action, true);
    return out.empty() ? "-" : out;
}

} // namespace

int main(int argc, char** argv) {
    std::string directory = ExternalOverlayReceiver::defaultDirectory();
    for (int i = 1; i < argc; i += 2) {
        if (std::string_view(argv[i]) != "--dir" || i + 1 >= argc) {
            std::fprintf(stderr, "usage: kirvo-overlay-listen [--dir D]\n");
            return 2;
        }
        directory = argv[i + 1];
    }
    // The signals wait for sigwait below, on no other thread (the receiver's thread inherits the mask).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ExternalOverlayReceiver receiver(
        [](std::optional<ExternalOverlayDisplay> display) {
            if (display)
                std::printf("display source %llu epoch %llu kinds %s\n",
                            static_cast<unsigned long long>(display->source),
                            static_cast<unsigned long long>(display->epoch), kinds(*display).c_str());
            else
                std::printf("display none\n");
            std::fflush(stdout);
        },
        [](std::uint64_t source, ExternalOverlayFrameMode mode) {
            std::printf("frame-mode source %llu %s\n", static_cast<unsigned long long>(source),
                        std::string(rawValue(mode)).c_str());
            std::fflush(stdout);
        });
    if (!receiver.start(directory)) {
        std::fprintf(stderr, "kirvo-overlay-listen: cannot listen in %s\n", directory.c_str());
        return 1;
    }
    int signal = 0;
    sigwait(&signals, &signal);
    receiver.stop();
    return 0;
}
