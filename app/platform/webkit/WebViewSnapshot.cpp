/*
 * Asks WebKit for a picture of a view's visible region, encodes the cairo surface as PNG in memory
 * and passes the bytes to the caller's callback. The callback crosses the C interface in a heap
 * Snapshot, which the completion function takes back and frees.
 */
#include "platform/webkit/WebViewSnapshot.h"

#include <memory>

namespace kirvo {

namespace {

struct Snapshot {
    std::function<void(std::optional<std::vector<std::uint8_t>>)> done;
};

std::optional<std::vector<std::uint8_t>> pngOf(cairo_surface_t* surface) {
    std::vector<std::uint8_t> png;
    const auto status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            // Cairo delivers the image in pieces, which are appended in order; if a later step
            // fails, the partial bytes are discarded with the vector.
            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    if (status != CAIRO_STATUS_SUCCESS || png.empty()) return std::nullopt;
    return png;
}

} // namespace

void snapshotWebViewPng(WebKitWebView* view, std::function<void(std::optional<std::vector<std::uint8_t>>)> done) {
    if (!view) return done(std::nullopt);
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Snapshot> snapshot(static_cast<Snapshot*>(data));
            // A failed snapshot gives a null surface, which leaves png empty, so done still runs
            // and the caller is not left waiting.
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            std::optional<std::vector<std::uint8_t>> png;
            if (surface) {
                png = pngOf(surface);
                cairo_surface_destroy(surface);
            }
            snapshot->done(std::move(png));
        },
        new Snapshot{std::move(done)});
}

} // namespace kirvo
