// Save and restore of a room master's state with a 100 MB session image: the save fetches the image
// with "Q" from a scripted authority on a Unix socket and seals the container (CRC-32 over XML and
// image); the restore checks the container and copies the image out for the publisher, as the
// processor does. Prints the median and the worst of each in milliseconds (target: under 300).
//
// Run: kirvo_bench_rerovev_state_session [rounds]   (default 7)

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "logic/RerovevSessionExport.h"
#include "logic/RerovevStateContainer.h"
#include "unix/UnixSocket.h"

namespace {

constexpr std::size_t kImageBytes = 100'000'000;

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Answers every connection's one line with "STATE\t<n>" and the image.
class Authority {
public:
    explicit Authority(const std::string& directory) : image_("STATE\t" + std::to_string(kImageBytes) + "\n") {
        image_.resize(image_.size() + kImageBytes);
        for (std::size_t i = image_.size() - kImageBytes; i < image_.size(); ++i) image_[i] = static_cast<char>(i * 31);
        kirvo::platform::listenUnix(directory + "/authority.sock", ::getuid(), listener_);
        thread_ = std::thread([this] {
            while (!stop_) {
                if (!kirvo::platform::waitReadable(listener_.get(), 10)) continue;
                const auto fd = kirvo::platform::acceptConnection(listener_.get());
                char line[256];
                if (fd.valid() && ::recv(fd.get(), line, sizeof line, 0) > 0)
                    kirvo::platform::sendWhole(fd.get(), image_);
            }
        });
    }
    ~Authority() {
        stop_ = true;
        thread_.join();
    }

private:
    std::string image_;
    kirvo::platform::UniqueFd listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.1f ms, max %.1f ms\n", what, ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char pattern[] = "/tmp/kirvo-state-bench-XXXXXX";
    const std::string directory = ::mkdtemp(pattern) != nullptr ? pattern : "";
    std::vector<double> saves, restores;
    {
        Authority authority(directory);
        const std::vector<std::uint8_t> xml(200, 'x');
        for (int r = 0; r < rounds; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            const auto image = kirvo::rerovev::exportSession(directory, "rerovev:bench");
            if (!image) {
                std::fprintf(stderr, "export failed\n");
                return 1;
            }
            const auto container = kirvo::rerovev::encodeStateContainer(xml, *image);
            saves.push_back(msSince(t0));

            t0 = std::chrono::steady_clock::now();
            const auto parts = kirvo::rerovev::splitState(container->data(), container->size());
            const std::vector<std::uint8_t> handed(parts->image.begin(), parts->image.end());
            restores.push_back(msSince(t0));
            if (handed.size() != kImageBytes) return 1;
        }
    }
    std::filesystem::remove_all(directory);
    report("save (Q exchange and container)", saves);
    report("restore (container checks and image copy)", restores);
    return 0;
}
