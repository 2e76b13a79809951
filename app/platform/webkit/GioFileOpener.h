#pragma once

// Files opened by GIO's worker threads; the body is the open stream, which the web view reads
// asynchronously (again on GIO's workers), so the main thread never waits on the disk. Only a
// regular file opens: a named pipe, a folder, a socket or a device answers at once with nothing,
// and no worker waits on it.

#include "platform/SchemeTask.h"

#include <gio/gio.h>

namespace kirvo {

/// An open file stream and its size.
class GioStreamBody final : public SchemeBody {
public:
    GioStreamBody(GInputStream* stream, std::uint64_t bytes) noexcept : stream_(stream), bytes_(bytes) {}
    ~GioStreamBody() override { g_object_unref(stream_); }
    GioStreamBody(const GioStreamBody&) = delete;
    GioStreamBody& operator=(const GioStreamBody&) = delete;
    std::uint64_t size() const noexcept override { return bytes_; }
    GInputStream* stream() const noexcept { return stream_; }

private:
    GInputStream* stream_;
    std::uint64_t bytes_;
};

class GioFileOpener final : public FileOpener {
public:
    void open(const std::string& path, std::function<void(std::unique_ptr<SchemeBody>)> done) override;
};

} // namespace kirvo
