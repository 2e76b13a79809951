/*
 * Picks the window to lie over by title, size and state. Titles are folded through GLib to a plain
 * form and compared with the fixed names; select keeps the largest match and flips its vertical
 * position into the panel's coordinates.
 */
#include "host/ExternalOverlayVideoWindow.h"

#include <glib.h>

#include <cmath>
#include <memory>

namespace kirvo::overlay {

namespace {

struct GFree {
    void operator()(gchar* p) const noexcept { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// NFD with the combining marks dropped, then case-folded; white space trimmed at both ends.
std::string folded(std::string_view title) {
    // Invalid UTF-8 folds to nothing and so matches no title. Validation also refuses an embedded
    // NUL, so the loop below, which ends at a NUL, covers the whole title.
    if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) return {};
    const GText decomposed(g_utf8_normalize(title.data(), static_cast<gssize>(title.size()), G_NORMALIZE_NFD));
    if (!decomposed) return {};
    std::string bare;
    for (const gchar* p = decomposed.get(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // Decomposed, "VIDÉO" holds a plain E and a separate accent; dropping the accent lets it
        // fold to "video".
        if (!g_unichar_ismark(c)) bare.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    const GText caseless(g_utf8_casefold(bare.data(), static_cast<gssize>(bare.size())));
    std::string_view text(caseless.get());
    const auto spaceAt = [&](std::size_t at) { return g_unichar_isspace(g_utf8_get_char(text.data() + at)); };
    while (!text.empty() && spaceAt(0))
        text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
    while (!text.empty()) {
        const gchar* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
        if (!last || !spaceAt(static_cast<std::size_t>(last - text.data()))) break;
        text.remove_suffix(static_cast<std::size_t>(text.data() + text.size() - last));
    }
    return std::string(text);
}

} // namespace

bool ExternalOverlayVideoWindow::matches(std::string_view title) {
    const std::string f = folded(title);
    // "Movie: Trailer" matches through the colon, while "video clip" does not, because a space
    // follows the name.
    for (std::string_view name : windowTitles)
        if (f == name || (f.size() > name.size() && f.starts_with(name) && f[name.size()] == ':')) return true;
    return false;
}

std::optional<OverlayRect> ExternalOverlayVideoWindow::select(std::span<const ExternalOverlayVideoWindow> windows,
                                                              double primaryHeight) {
    const ExternalOverlayVideoWindow* best = nullptr;
    for (const auto& w : windows) {
        const OverlayRect& b = w.bounds;
        // Finiteness is tested explicitly because a NaN width or height would pass the
        // minimum-size comparisons.
        if (w.minimized || !std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) ||
            !std::isfinite(b.height) || b.width < minimumWidth || b.height < minimumHeight || !matches(w.title))
            continue;
        if (!best || b.width * b.height > best->bounds.width * best->bounds.height) best = &w;
    }
    if (!best) return std::nullopt;
    const OverlayRect& b = best->bounds;
    // On a primary screen 1080 high, a window whose maxY is 500 gets y = 580.
    return OverlayRect{b.x, primaryHeight - b.maxY(), b.width, b.height};
}

} // namespace kirvo::overlay
