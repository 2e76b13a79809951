// One request and reply with the room authority: a checked private directory, short time-outs,
// a capped first line and strict "DATA\t<n>" framing for the data commands.

#include "logic/rerovev-read/RerovevAuthorityRead.h"
#include "logic/rerovev-read/RerovevLimits.h"
#include "unix/PrivateFiles.h"
#include "unix/UnixSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace kirvo::rerovevAuthorityRead {
namespace {

constexpr std::string_view kDataPrefix = "DATA\t";
constexpr std::size_t kMaxCountDigits = 10;

/// The body limits of a data command, or nothing for a command answered by its line alone.
struct BodyLimits {
    std::size_t min = 0;
    std::size_t max = 0;
};

std::optional<BodyLimits> bodyLimits(std::string_view command, int frames) {
    if (frames > 0)
        return BodyLimits{kMinPcmBytes, static_cast<std::size_t>(frames) * kPcmBytesPerFrame + kPcmHeaderAllowance};
    const auto first = command.substr(0, command.find('\t'));
    if (first == "D") return BodyLimits{kMinJsonBytes, kMaxDistributionBytes};
    if (first == "W" || first == "W10" || first == "W10I" || first == "W10A" || first == "W10V")
        return BodyLimits{kMinJsonBytes, kMaxTimelineBytes};
    return std::nullopt;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

/// The first line without its newline, read one byte at a time so that no body byte is taken;
/// nothing when `cap` bytes pass without a newline, or on end of stream, an error or a time-out.
std::optional<std::string> readLine(int fd, std::size_t cap) {
    std::string line;
    while (line.size() < cap) {
        char c = 0;
        const ssize_t got = ::recv(fd, &c, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

bool readExactly(int fd, std::uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::recv(fd, out + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

/// The byte count of exactly "DATA\t<digits>".
std::optional<std::size_t> dataCount(std::string_view line) {
    if (!line.starts_with(kDataPrefix)) return std::nullopt;
    const std::string_view count = line.substr(kDataPrefix.size());
    if (count.empty() || count.size() > kMaxCountDigits) return std::nullopt;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), value);
    if (error != std::errc() || end != count.data() + count.size()) return std::nullopt;
    return value;
}

} // namespace

std::string rerovevPrivateDirectory() {
    return "/tmp/kirvo-connect-" + std::to_string(::getuid());
}

RerovevRead readRerovevAuthority(const std::string& command, int frames, const std::string& directory) {
    const std::string path = directory + "/authority.sock";
    if (path.size() > platform::maxSocketPathBytes || !platform::privateDirectoryOk(directory, ::getuid())) return {};
    const auto fd = platform::connectUnix(path, rerovevTimeoutMs(command));
    if (!fd.valid() || !sendAll(fd.get(), command + "\n")) return {};
    auto line = readLine(fd.get(), rerovevLineCap(command, frames));
    if (!line) return {};

    const auto limits = bodyLimits(command, frames);
    if (!limits) return {std::move(*line), {}};
    const auto count = dataCount(*line);
    if (!count || *count < limits->min || *count > limits->max) return {};
    std::vector<std::uint8_t> body(*count);
    if (!readExactly(fd.get(), body.data(), body.size())) return {};
    if (frames > 0) return {{}, std::move(body)};
    return {std::string(body.begin(), body.end()), {}};
}

} // namespace kirvo::rerovevAuthorityRead
