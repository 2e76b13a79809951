#pragma once

// A frame source and a fake overlay host for the overlay feed's tests.

#include "logic/overlay/ExternalOverlayFeed.h"
#include "model/frame/ExternalOverlayFrame.h"
#include "unix/PeerCredentials.h"
#include "unix/UnixSocket.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kirvo::test {

/// A snapshot of `channels` channels with every value set.
inline Snapshot meterSnapshot(std::size_t channels, double level = 0.25) {
    Snapshot s;
    s.samples = 960;
    s.since = 48000;
    s.seconds = 1.0;
    s.running = true;
    s.m = -23.5, s.s = -22.25, s.i = -23.0, s.mMax = -20.0, s.sMax = -21.0, s.lra = 4.5, s.tpMaxDb = -1.5;
    s.corr = 0.75;
    for (std::size_t c = 0; c < channels; ++c) {
        s.peak.push_back(level);
        s.tp.push_back(level * 1.1);
        s.rms.push_back(level / 2);
        s.peakMax.push_back(-6.0);
        s.tpMax.push_back(-5.5);
    }
    return s;
}

/// A block step with a host sample at `hostSample`.
inline plugin::MeterTransportStep hostStep(std::int64_t captureBegin, std::int64_t hostSample, std::int32_t frames) {
    plugin::MeterTransportStep t;
    t.present = true;
    t.step.captureBegin = captureBegin;
    t.step.frames = frames;
    t.step.hasHostSample = true;
    t.step.hostSampleBegin = hostSample;
    t.step.playing = true;
    return t;
}

inline std::vector<std::string> stereoLabels() {
    return {"L", "R"};
}

/// The overlay host's side on a private mkdtemp directory: answers each connection with 0x60 and
/// collects the lines it reads. Single-threaded: the test pumps it.
class FakeOverlayHost {
public:
    FakeOverlayHost() {
        char pattern[] = "/tmp/kirvo-ofeed-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        start();
    }
    ~FakeOverlayHost() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    FakeOverlayHost(const FakeOverlayHost&) = delete;
    FakeOverlayHost& operator=(const FakeOverlayHost&) = delete;

    const std::string& directory() const { return directory_; }
    std::string socketPath() const { return directory_ + "/overlay.sock"; }

    void start() {
        listen_.reset();
        platform::listenUnix(socketPath(), ::geteuid(), listen_);
    }
    /// Closes the listener and every connection (the host quit).
    void stop() {
        connections_.clear();
        listen_.reset();
        ::unlink(socketPath().c_str());
    }
    /// Accepts what is pending and reads what is there; false when `read` is false (stops reading).
    void pump(bool read = true) {
        while (listen_.valid() && platform::waitReadable(listen_.get(), 0)) {
            platform::UniqueFd fd = platform::acceptNonBlocking(listen_.get());
            if (!fd.valid()) break;
            const char hello = 0x60;
            (void)::send(fd.get(), &hello, 1, MSG_NOSIGNAL);
            connections_.push_back(std::move(fd));
            ++accepted_;
        }
        if (!read) return;
        for (auto& c : connections_) {
            char buffer[65536];
            ssize_t n;
            while ((n = ::recv(c.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) partial_.append(buffer, n);
        }
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
    }
    int accepted() const { return accepted_; }
    const std::vector<std::string>& lines() const { return lines_; }
    /// Every line decoded by the overlay host's own frame decoder (nothing when one is refused).
    std::optional<std::vector<overlay::ExternalOverlayFrame>> decodedLines() const {
        std::vector<overlay::ExternalOverlayFrame> out;
        for (const auto& l : lines_) {
            auto f = overlay::ExternalOverlayFrame::decode(l);
            if (!f) return std::nullopt;
            out.push_back(std::move(*f));
        }
        return out;
    }

private:
    std::string directory_;
    platform::UniqueFd listen_;
    std::vector<platform::UniqueFd> connections_;
    std::string partial_;
    std::vector<std::string> lines_;
    int accepted_ = 0;
};

} // namespace kirvo::test
