#pragma once

// The "kirvo-feed" scheme: the newest PCM of the application's audio input, answered at once on
// the calling (main) thread. Only the URL's last path component counts (the host and the rest
// of the path are not examined):
//
//   "analysis-<n>.bin": the input's newest analysis packet of n frames (n clamped to
//                       32 … 32,768); an empty body when the input has no core or no packet.
//   "audio-<n>.bin":    the legacy PCM view, (n + 4096) little-endian float32 values (n clamped
//                       the same way): n mono samples, 2048 left, 2048 right; zeros without a core.
//
// n is a decimal integer with an optional sign. Success is 200 with Content-Type
// application/octet-stream, Content-Length, Access-Control-Allow-Origin * and Cache-Control
// no-store; any other name answers 404 with text/plain "not found\n". Every answer allows any
// origin: the page's own origin is another scheme, and without the header it could not read a
// refusal.

#include "platform/SchemeTask.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kirvo {

/// What the feed reads of the audio input (under the input's core lock, never waiting on the
/// capture callback).
class FeedInput {
public:
    virtual ~FeedInput() = default;
    virtual std::optional<std::vector<std::uint8_t>> analysis(std::int64_t frames) = 0;
    virtual std::vector<std::uint8_t> feed(std::int64_t frames) = 0;
};

/// The header fields of every binary feed answer: Content-Type application/octet-stream,
/// Content-Length, Cache-Control no-store and any origin.
std::array<HttpHeader, 4> binaryFeedHeaders(std::size_t bytes);

class FeedSchemeHandler final : public SchemeHandler {
public:
    static constexpr std::string_view kScheme = "kirvo-feed";
    static constexpr std::int64_t kMinFrames = 32;
    static constexpr std::int64_t kMaxFrames = 32768;

    explicit FeedSchemeHandler(FeedInput& input) : input_(input) {}
    std::string_view scheme() const noexcept override { return kScheme; }
    void start(std::shared_ptr<SchemeTask> task) override;

    /// The resource a name asks for: analysis or not, and the clamped frames; nothing for
    /// another name.
    struct Resource {
        bool analysis = false;
        std::int64_t frames = 0;
        bool operator==(const Resource&) const = default;
    };
    static std::optional<Resource> resource(std::string_view name);

private:
    FeedInput& input_;
};

/// The room scheme of an application without a room: 503 with no body.
class UnavailableSchemeHandler final : public SchemeHandler {
public:
    explicit UnavailableSchemeHandler(std::string_view scheme) : scheme_(scheme) {}
    std::string_view scheme() const noexcept override { return scheme_; }
    void start(std::shared_ptr<SchemeTask> task) override;

private:
    std::string scheme_;
};

} // namespace kirvo
