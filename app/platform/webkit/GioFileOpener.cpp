#include "platform/webkit/GioFileOpener.h"

#include <gio/gunixinputstream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kirvo {

namespace {

struct PendingOpen {
    std::function<void(std::unique_ptr<SchemeBody>)> done;
};

// Runs on a GIO worker. The type is checked before anything can block: a named pipe would hold
// a blocking open until a writer comes, and a device or a socket is no file to serve.
void openRegularFile(GTask* task, gpointer, gpointer data, GCancellable*) {
    const char* path = static_cast<const char*>(data);
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
    const int flags = regular ? ::fcntl(fd, F_GETFL) : -1;
    if (!regular || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (fd >= 0) ::close(fd);
        return g_task_return_pointer(task, nullptr, nullptr);
    }
    auto* body = new GioStreamBody(g_unix_input_stream_new(fd, TRUE), static_cast<std::uint64_t>(info.st_size));
    g_task_return_pointer(task, body, [](gpointer b) { delete static_cast<GioStreamBody*>(b); });
}

} // namespace

void GioFileOpener::open(const std::string& path, std::function<void(std::unique_ptr<SchemeBody>)> done) {
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
            std::unique_ptr<SchemeBody> body(
                static_cast<GioStreamBody*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
            pending->done(std::move(body));
        },
        new PendingOpen{std::move(done)});
    g_task_set_task_data(task, g_strdup(path.c_str()), g_free);
    g_task_run_in_thread(task, openRegularFile);
    g_object_unref(task);
}

} // namespace kirvo
