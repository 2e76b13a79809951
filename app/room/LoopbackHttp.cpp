#include "room/LoopbackHttp.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

#include "room/RerovevRoomClient.h"
#include "room/platform/LoopbackTcp.h"

namespace kirvo::room {
namespace {

/// Room servers answer with a handful of short headers; more than this is not one of them.
constexpr std::size_t maxHeaderBytes = 8192;
constexpr std::string_view headerEnd = "\r\n\r\n";

bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, and a plain char
               // above 0x7F may be negative, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

/// The Content-Length of the header block, nothing when absent; false in `ok` when malformed.
std::optional<std::size_t> contentLength(std::string_view headers, bool& ok) {
    ok = true;
    std::optional<std::size_t> length;
    while (!headers.empty()) {
        const auto lineEnd = headers.find("\r\n");
        const std::string_view line = headers.substr(0, lineEnd);
        // Skips the line and its two CR LF bytes; a last line without CR LF consumes the rest,
        // which ends the loop.
        headers.remove_prefix(lineEnd == std::string_view::npos ? headers.size() : lineEnd + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !caseInsensitiveEqual(line.substr(0, colon), "Content-Length")) continue;
        const auto value = trimmed(line.substr(colon + 1));
        std::size_t parsed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The number must fill the whole value, so "12x" and an empty value are malformed. A
        // repeated header is accepted when it agrees: 5 and 5 pass, 5 and 6 do not. Later lines
        // never set `ok` back to true.
        if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
            (length && *length != parsed))
            ok = false;
        length = parsed;
    }
    return length;
}

/// "HTTP/1.x 200" with or without a reason phrase.
bool statusOk(std::string_view status) {
    if (!status.starts_with("HTTP/1.")) return false;
    const auto space = status.find(' ');
    if (space == std::string_view::npos) return false;
    // "HTTP/1.1 200 OK" leaves "200 OK", which passes; "2000" matches neither form below.
    const std::string_view rest = status.substr(space + 1);
    return rest == "200" || rest.starts_with("200 ");
}

} // namespace

std::optional<std::string> loopbackRequest(std::int64_t port, std::string_view token, std::string_view path) {
    // The port range checked here is also what lets loopbackGet narrow the port to int without
    // changing it.
    if (path.empty() || path.front() != '/' || port < 1 || port > 65'535) return std::nullopt;
    // A space or line break in the path would end the request target early and change the request.
    if (!std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7F; })) return std::nullopt;
    std::string request = "GET ";
    request += path;
    request += " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer ";
    request += token;
    request += "\r\nCache-Control: no-store\r\n\r\n";
    return request;
}

std::optional<std::vector<std::uint8_t>> okResponseBody(std::string_view response, std::size_t maxBody) {
    const auto split = response.find(headerEnd);
    if (split == std::string_view::npos) return std::nullopt;
    const std::string_view head = response.substr(0, split);
    const std::string_view body = response.substr(split + headerEnd.size());
    const auto statusEnd = head.find("\r\n");
    const std::string_view status = head.substr(0, statusEnd);
    if (!statusOk(status)) return std::nullopt;
    bool ok = true;
    const auto length =
        contentLength(statusEnd == std::string_view::npos ? std::string_view{} : head.substr(statusEnd + 2), ok);
    // A stated length of 100 with 60 bytes received means a cut-off body and is refused. Without
    // the header, everything after the blank line counts as the body.
    if (!ok || (length && *length != body.size()) || body.size() > maxBody) return std::nullopt;
    return std::vector<std::uint8_t>(body.begin(), body.end());
}

std::optional<std::vector<std::uint8_t>> loopbackGet(std::int64_t port, std::string_view token, std::string_view path) {
    // The deadline is a fixed point in time, taken before any work, so the exchange gets what
    // remains of it and not a fresh allowance.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(RerovevRoomClient::loopbackDeadlineMs);
    const auto request = loopbackRequest(port, token, path);
    if (!request) return std::nullopt;
    const auto maxBody = static_cast<std::size_t>(RerovevRoomClient::maxReplyPayloadBytes);
    const auto response =
        platform::loopbackExchange(static_cast<int>(port), *request, maxHeaderBytes + maxBody, deadline);
    if (!response) return std::nullopt;
    return okResponseBody(*response, maxBody);
}

} // namespace kirvo::room
