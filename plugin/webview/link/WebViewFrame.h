#pragma once

// The frames between the plug-in's web view and its helper process over one socketpair: a fixed
// 20-byte little-endian header (u32 kind, u32 name length, u64 id, u32 body length), then the
// name and the body. Names hold at most 256 bytes and bodies at most 64 MiB; anything else, or an
// unknown kind, is malformed and closes the link.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::webview {

inline constexpr std::size_t kFrameHeaderBytes = 20;
inline constexpr std::size_t kMaxFrameNameBytes = 256;
inline constexpr std::size_t kMaxFrameBodyBytes = std::size_t{64} << 20;

enum class FrameKind : std::uint32_t {
    // plug-in → helper
    userScript = 1,      ///< body: a script for document start, in order
    initData = 2,        ///< name: key; body: its JSON value
    load = 3,            ///< body: URL to load (the first one ends the set-up)
    emit = 4,            ///< name: event; body: its JSON payload
    evaluate = 5,        ///< id; body: script whose result comes back as `evaluated`
    resource = 6,        ///< id of a `resourceRequest`; name: MIME type; body: bytes
    resourceMissing = 7, ///< id of a `resourceRequest` that has no resource
    // helper → plug-in
    pageEvent = 16,       ///< name: event id; body: its JSON payload (top document only)
    resourceRequest = 17, ///< id; body: path after the resource root
    evaluated = 18,       ///< id; name "ok" with the result as JSON, or "error" with a message
    pageGone = 19,        ///< the web process ended; nothing more comes from the page
    pageLoaded = 20,      ///< body: URL of a finished top-level load
};

bool isKnownFrameKind(std::uint32_t kind) noexcept;

struct Frame {
    FrameKind kind{};
    std::uint64_t id = 0;
    std::string name;
    std::string body;
};

/// Appends the header and name of a frame whose body of bodyBytes follows; false (out
/// untouched) when the name or body is too long.
bool appendFrameHead(std::vector<std::uint8_t>& out, FrameKind kind, std::uint64_t id, std::string_view name,
                     std::size_t bodyBytes);

/// Appends frame's bytes to out; false (out untouched) when the name or body is too long.
bool appendFrame(std::vector<std::uint8_t>& out, FrameKind kind, std::uint64_t id, std::string_view name,
                 std::string_view body);

/// Splits a byte stream into frames. Once malformed, it stays so and yields nothing.
class FrameDecoder {
public:
    enum class Status { frame, needMore, malformed };

    /// Appends received bytes (refused once malformed).
    void feed(std::span<const std::uint8_t> bytes);
    /// The next complete frame into out; needMore when it has not fully arrived.
    Status next(Frame& out);
    bool malformed() const noexcept { return malformed_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    bool malformed_ = false;
};

} // namespace kirvo::webview
