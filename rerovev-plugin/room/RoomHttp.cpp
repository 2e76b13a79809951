/*
 * Parses request heads and builds reply heads as plain text, without touching a socket.
 * headComplete tells a reader when to stop collecting bytes. parseRequest then checks the method,
 * the bounds of the path, the token and the route in that order, and the first check that fails
 * sets the status; status 0 means the request can be served.
 */
#include "room/RoomHttp.h"

namespace kirvo::roomhttp {
namespace {
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kRequestStart = "GET /";
// The leading line break ties the match to the start of a header line; parseRequest adds a closing
// one, so a longer token with the right beginning does not match.
constexpr std::string_view kAuthorization = "\r\nAuthorization: Bearer ";
constexpr std::string_view kSourcesPath = "/sources";
constexpr std::string_view kGroupsPath = "/groups";
constexpr std::string_view kPcmPrefix = "/pcm/";
constexpr std::string_view kGroupPrefix = "/group/";
// Five digits keep the value at 99999 or less, so the sum in decimalFrames cannot overflow an int.
constexpr std::size_t kMaxFrameDigits = 5;

Request failure(int status) {
    Request request;
    request.status = status;
    return request;
}

// A PCM path: the id between the prefix and the last "/", the frame count after it.
Request pcmRequest(std::string_view path, std::string_view prefix, Route route) {
    // The last slash splits the path, so an id may hold slashes: /pcm/a/b/512 gives a/b and 512.
    // In /pcm/512 the last slash belongs to the prefix, at 4 < 5, and the path is refused.
    const std::size_t slash = path.rfind('/');
    if (slash < prefix.size()) return failure(kBadRequest);
    const std::string_view id = path.substr(prefix.size(), slash - prefix.size());
    Request request;
    if (id.empty() || id.size() > kMaxIdBytes || !decimalFrames(path.substr(slash + 1), request.frames))
        return failure(kBadRequest);
    request.route = route;
    request.id = std::string(id);
    return request;
}
} // namespace

std::string_view reason(int status) {
    switch (status) {
    case kOk:
        return "OK";
    case kBadRequest:
        return "Bad Request";
    case kForbidden:
        return "Forbidden";
    case kNotFound:
        return "Not Found";
    case kMethodNotAllowed:
        return "Method Not Allowed";
    default:
        return "Unavailable";
    }
}

std::string replyHead(int status, std::string_view contentType, std::size_t bodyLength) {
    std::string head = "HTTP/1.0 ";
    head += std::to_string(status);
    head += ' ';
    head += reason(status);
    head += kCrlf;
    head += "Content-Type: ";
    head += contentType;
    head += kCrlf;
    head += "Content-Length: ";
    head += std::to_string(bodyLength);
    head += kCrlf;
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return head;
}

bool headComplete(std::string_view head) {
    return head.find(kBlankLine) != std::string_view::npos;
}

bool decimalFrames(std::string_view text, int& frames) {
    if (text.empty() || text.size() > kMaxFrameDigits) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxFrames) return false;
    frames = value;
    return true;
}

Request parseRequest(std::string_view head, std::string_view token) {
    const std::size_t lineEnd = head.find(kCrlf);
    if (lineEnd == std::string_view::npos || !head.starts_with(kRequestStart)) return failure(kMethodNotAllowed);

    const std::size_t pathStart = kRequestStart.size() - 1;
    const std::size_t pathEnd = head.find(' ', pathStart);
    // When the request line has no space after the path, the search finds one in a later header,
    // past lineEnd, or none.
    if (pathEnd == std::string_view::npos || pathEnd > lineEnd) return failure(kBadRequest);
    const std::string_view path = head.substr(pathStart, pathEnd - pathStart);

    std::string authorization(kAuthorization);
    authorization += token;
    authorization += kCrlf;
    // Comes before routing, so an unknown path without the token gets Forbidden, not Not Found. An
    // empty token is refused because a header with nothing after Bearer would match it.
    if (token.empty() || head.find(authorization) == std::string_view::npos) return failure(kForbidden);

    if (path == kSourcesPath) return Request{0, Route::Sources, {}, 0};
    if (path == kGroupsPath) return Request{0, Route::Groups, {}, 0};
    if (path.starts_with(kGroupPrefix)) return pcmRequest(path, kGroupPrefix, Route::Group);
    if (path.starts_with(kPcmPrefix)) return pcmRequest(path, kPcmPrefix, Route::Pcm);
    return failure(kNotFound);
}

} // namespace kirvo::roomhttp
