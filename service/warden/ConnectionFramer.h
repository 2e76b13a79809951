#pragma once
// The receive buffer of one connection and its framing: newline-terminated command lines with their
// length limits, and the two binary uploads whose byte counts a header line announced. Pure logic
// without sockets, so every limit can be tested and fuzzed directly.

#include <cstddef>
#include <string>
#include <string_view>

namespace kirvo {

class ConnectionFramer {
public:
    static constexpr std::size_t receiveChunkBytes = 8192;
    static constexpr std::size_t lineLimitBytes = 1024;
    /// Lines that start with a bus-format group word carry whole layout tables.
    static constexpr std::size_t wideLineLimitBytes = 8192;
    static constexpr std::size_t maxPacketBytes = 524'899;
    static constexpr std::size_t maxClockRunBytes = 270'336;
    /// The largest packet upload with its clock runs, plus one line.
    static constexpr std::size_t bufferLimitBytes = maxPacketBytes + maxClockRunBytes + lineLimitBytes;
    /// Slack over an announced checkpoint image for the line that may follow it.
    static constexpr std::size_t imageSlackBytes = 1024;

    enum class Kind {
        NeedMore, ///< the front of the buffer holds an incomplete item
        Line,     ///< `bytes` is one command line without its newline (no carriage return in it)
        Packet,   ///< `bytes` is the announced packet followed by its clock-run bytes
        Image,    ///< `bytes` is the announced checkpoint image
        TooLong,  ///< a line over its limit: answer "ERR too-long" and end the connection
        Invalid,  ///< a line holding a carriage return: answer "ERR invalid" and end the connection
    };

    struct Item {
        Kind kind = Kind::NeedMore;
        std::string bytes;
    };

    /** Appends received bytes. False when the buffer is now above its cap (796,259 bytes, or the
        announced image size + 1,024 while an image is expected): answer "ERR too-long" and end. */
    bool append(std::string_view bytes);

    /** Takes the next complete item from the front of the buffer: the expected image, else the
        expected packet, else one line. */
    Item next();

    /** After a good "B" header: the next `totalBytes` bytes are the packet and its clock runs. */
    void expectPacket(std::size_t totalBytes);
    /** After a good "I" header: the next `imageBytes` bytes are a checkpoint image. The buffer is
        sized for it at once, so it never grows past the image and its slack. */
    void expectImage(std::size_t imageBytes);

    std::size_t buffered() const { return buffer_.size() - head_; }
    /** Bytes the buffer has room for. An image leaves with the buffer's storage, so this falls back
        once it has been taken. */
    std::size_t reserved() const { return buffer_.capacity(); }

private:
    std::string_view pending_() const { return std::string_view(buffer_).substr(head_); }
    std::string take_(std::size_t count, std::size_t skip);
    std::string takeImage_();

    std::string buffer_;
    std::size_t head_ = 0; // consumed bytes at the front, dropped on the next append
    std::size_t packetBytes_ = 0;
    std::size_t imageBytes_ = 0;
    bool packetExpected_ = false;
    bool imageExpected_ = false;
};

} // namespace kirvo
