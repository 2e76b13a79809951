#pragma once

// The bytes of one reassembled document. Its space is taken once, at the size the first chunk
// line announces, and filled in place chunk by chunk: never value-initialised (the decoder writes
// every byte once) and never regrown, so a document costs its own size and no more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kirvo::overlay {

class DocumentText {
public:
    DocumentText() = default;
    // Room for capacity bytes, none of them written yet. Throws std::bad_alloc.
    explicit DocumentText(std::size_t capacity);
    // A copy of text, for documents that exist as a whole already (tools, tests).
    static DocumentText copyOf(std::string_view text);
    // Copies hold the text only, without the unused space.
    DocumentText(const DocumentText& other) : DocumentText(copyOf(other.view())) {}
    DocumentText& operator=(const DocumentText& other) { return *this = copyOf(other.view()); }
    DocumentText(DocumentText&&) noexcept = default;
    DocumentText& operator=(DocumentText&&) noexcept = default;

    std::string_view view() const noexcept { return {bytes_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }

    // Forgets the bytes and keeps the space, for the next document.
    void clear() noexcept { size_ = 0; }
    // The next n bytes after the text, to be written and then kept by `commit` (n at most
    // capacity - size; an empty span otherwise).
    std::span<std::uint8_t> room(std::size_t n) noexcept;
    void commit(std::size_t n) noexcept { size_ += n; }

    friend bool operator==(const DocumentText& a, std::string_view b) noexcept { return a.view() == b; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace kirvo::overlay
