/*
 * Opens a file asynchronously through GIO and hands the caller a body with its size, or null when
 * the open fails or the file is not a regular one. The callback runs later, from the main loop.
 */
#include "platform/GioFileOpener.h"

namespace kirvo {

namespace {

struct PendingOpen {
    std::function<void(std::unique_ptr<SchemeBody>)> done;
};

// Takes over the stream reference: it goes to the returned body, or is dropped here when null is
// returned.
std::unique_ptr<SchemeBody> bodyOf(GFileInputStream* stream) {
    GFileInfo* info = g_file_input_stream_query_info(
        stream, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE, nullptr, nullptr);
    const bool regular = info && g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR;
    const goffset size = info ? g_file_info_get_size(info) : 0;
    if (info) g_object_unref(info);
    if (!regular || size < 0) {
        g_object_unref(stream);
        return nullptr;
    }
    return std::make_unique<GioStreamBody>(G_INPUT_STREAM(stream), static_cast<std::uint64_t>(size));
}

} // namespace

void GioFileOpener::open(const std::string& path, std::function<void(std::unique_ptr<SchemeBody>)> done) {
    GFile* file = g_file_new_for_path(path.c_str());
    g_file_read_async(
        file, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owns the heap-allocated request from here on, so it is freed once done has run,
            // whether or not the open succeeded.
            std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
            GFileInputStream* stream = g_file_read_finish(G_FILE(source), result, nullptr);
            g_object_unref(source);
            pending->done(stream ? bodyOf(stream) : nullptr);
        },
        new PendingOpen{std::move(done)});
}

} // namespace kirvo
