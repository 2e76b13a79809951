/*
 * Answers feed requests from the audio input, and requests of a scheme without a room with an
 * empty 503. For a feed request, start takes the last path component, resource turns it into a
 * kind and a frame count, and the input supplies the bytes. Each task is answered once, before
 * start returns, so the input's work runs on the calling thread.
 */
#include "shell/FeedSchemeHandler.h"

#include "shell/CommandLine.h"
#include "shell/UrlText.h"

#include <algorithm>
#include <array>

namespace kirvo {

std::array<HttpHeader, 4> binaryFeedHeaders(std::size_t bytes) {
    return {{{"Content-Type", "application/octet-stream"},
             {"Content-Length", std::to_string(bytes)},
             {"Cache-Control", "no-store"},
             kAllowAnyOrigin}};
}

void UnavailableSchemeHandler::start(std::shared_ptr<SchemeTask> task) {
    task->respondBytes(503, binaryFeedHeaders(0), {});
}

std::optional<FeedSchemeHandler::Resource> FeedSchemeHandler::resource(std::string_view name) {
    constexpr std::string_view kSuffix = ".bin";
    for (const auto& [prefix, analysis] : {std::pair{std::string_view("analysis-"), true}, {"audio-", false}}) {
        // The length test keeps the subtraction for the middle part from wrapping below zero.
        if (!name.starts_with(prefix) || !name.ends_with(kSuffix) || name.size() < prefix.size() + kSuffix.size())
            continue;
        const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
        const auto n = parseInteger(middle);
        if (!n) return std::nullopt;
        // A number out of range is adjusted, not refused: "audio-5.bin" reads 32 frames,
        // "analysis-100000.bin" reads 32,768.
        return Resource{analysis, std::clamp(*n, kMinFrames, kMaxFrames)};
    }
    return std::nullopt;
}

void FeedSchemeHandler::start(std::shared_ptr<SchemeTask> task) {
    const auto components = urlPathComponents(task->uri());
    // back() on an empty list is undefined, hence the test first.
    const auto found = components.empty() ? std::nullopt : resource(components.back());
    if (!found) {
        const std::string text = "not found\n";
        const std::array<HttpHeader, 2> headers{{{"Content-Type", "text/plain"}, kAllowAnyOrigin}};
        return task->respondBytes(404, headers, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // A missing analysis packet becomes an empty body under status 200, so the page can tell it
    // from a wrong name.
    std::vector<std::uint8_t> body = found->analysis
                                         ? input_.analysis(found->frames).value_or(std::vector<std::uint8_t>{})
                                         : input_.feed(found->frames);
    // The size must be read before the body is moved away below.
    const auto headers = binaryFeedHeaders(body.size());
    task->respondBytes(200, headers, std::move(body));
}

} // namespace kirvo
