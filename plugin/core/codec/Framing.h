#pragma once
// Shared framing of the stored binary images (programme segments and master checkpoints):
// a 24-byte header (8-byte magic, u32 version, u64 payload length, u32 CRC-32 of the payload)
// followed by a little-endian payload. Bytes written by any earlier version must keep parsing,
// so everything here is byte-exact and bounds-checked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace kirvo::codec {

inline constexpr std::size_t kHeaderBytes = 24;

/// Standard CRC-32 (reflected polynomial 0xEDB88320, initial 0xFFFFFFFF, final complement).
/// A zero-length input (or a null pointer with length 0) yields 0.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length) noexcept;

/// Append-only payload builder with a hard capacity and a sticky overflow flag. Appends past the
/// capacity are dropped and set the flag; an encoder checks it once at the end and reports the image
/// too large instead of returning a truncated one. May throw std::bad_alloc while growing: codecs
/// catch it at their boundary.
class Writer {
public:
    explicit Writer(std::size_t capacity) : capacity_(capacity) {}

    /// Reserves min(estimateBytes, capacity) so a large image is not copied while it grows.
    void reserve(std::size_t estimateBytes);

    void put(bool value);
    void put(std::uint32_t value);
    void put(std::int64_t value);
    void putU8(std::uint8_t value);
    void putI32(std::int32_t value) { put(static_cast<std::uint32_t>(value)); }
    void putU64(std::uint64_t value) { put(static_cast<std::int64_t>(value)); }
    void putF32(float value);   // bit pattern through the u32 form
    void putF64(double value);  // bit pattern through the i64 form
    /// u32 byte count, then the raw bytes.
    void putString(const std::string& value);

    /// Appends length bytes in one piece when they fit, otherwise appends nothing and sets overflow.
    void raw(const void* data, std::size_t length);

    bool overflow() const noexcept { return overflow_; }
    std::size_t size() const noexcept { return bytes_.size(); }
    std::size_t capacity() const noexcept { return capacity_; }
    std::vector<std::uint8_t>& bytes() noexcept { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

private:
    void byte_(std::uint8_t b);

    std::vector<std::uint8_t> bytes_;
    std::size_t capacity_;
    bool overflow_ = false;
};

/// Bounds-checked payload parser with a sticky ok flag: once a read fails every further read is a
/// no-op, so a parser reads a group of fields and tests ok() once. On failure a float target is set
/// to 0 and an integer target is left as it was.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t length) noexcept : data_(data), length_(length) {}

    void get(std::int32_t& target) noexcept;
    void get(std::uint32_t& target) noexcept;
    void get(std::int64_t& target) noexcept;
    void get(std::uint64_t& target) noexcept;
    void get(double& target) noexcept;
    void get(bool& target) noexcept;  // a byte above 1 fails (target 1); a missing byte fails (target 0)
    void getU8(std::uint8_t& target) noexcept;
    void readFloat(float& target) noexcept;
    /// u32 count, then count bytes; fails when count > maximum or fewer bytes remain.
    void str(std::string& target, std::uint32_t maximum);
    /// Copies length raw bytes; fails when fewer remain.
    void raw(void* target, std::size_t length) noexcept;

    /// Count guard: false (and ok cleared) when count records of at least minRecordBytes each
    /// cannot fit in what remains. Call before allocating storage for the records.
    bool fits(std::uint64_t count, std::size_t minRecordBytes) noexcept;

    void fail() noexcept { ok_ = false; }
    bool ok() const noexcept { return ok_; }
    std::size_t position() const noexcept { return position_; }
    std::size_t remaining() const noexcept { return position_ < length_ ? length_ - position_ : 0; }
    /// True when ok and every payload byte was consumed.
    bool finished() const noexcept { return ok_ && position_ == length_; }

private:
    bool take_(std::size_t width) noexcept;
    std::uint64_t le_(std::size_t width) const noexcept;

    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

/// One stored format's framing rules.
struct FrameFormat {
    std::array<char, 8> magic;
    std::uint32_t minVersion;
    std::uint32_t maxVersion;
    std::uint64_t imageLimit;  // largest accepted image, header included
};

/// Outcome of the framing checks, in the order they run; each format maps these to its own codes.
enum class FrameCheck {
    ok,
    nullOrShort,      // null pointer or fewer than 24 bytes
    tooLarge,         // image above the format's limit (checked before the magic)
    badMagic,
    badVersion,
    lengthMismatch,   // header payload length differs from image length minus 24
    crcMismatch,
};

struct FramedPayload {
    std::uint32_t version = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadLength = 0;
};

/// Runs the header checks; on ok, out names the version and payload inside the image.
FrameCheck checkFrame(const std::uint8_t* image, std::size_t length, const FrameFormat& format,
                      FramedPayload& out) noexcept;

/// Wraps a finished payload into an image: header then payload, in a writer reserved to exactly
/// payload + 24 bytes with the format's capacity. Returns false (out untouched) when the image would
/// overflow; on success out is replaced by the image.
bool frameImage(const FrameFormat& format, std::uint32_t version, const std::vector<std::uint8_t>& payload,
                std::vector<std::uint8_t>& out);

/// Runs a codec body at its boundary so that no exception leaves it: running out of memory, a size
/// the standard containers cannot hold, and anything else become the format's own result codes.
template <class Body>
int guardCodec(Body&& body, int allocationResult, int tooLargeResult, int otherResult) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return allocationResult;
    } catch (const std::length_error&) {
        return tooLargeResult;
    } catch (...) {
        return otherResult;
    }
}

}  // namespace kirvo::codec
