/*
 * Serves files from the web folder to web views. The constructor prepares the folder in two forms,
 * as named and with links resolved; start() checks the URL's path against the first and the
 * resolved file against the second, then lets the opener stream the file. Every refusal in start()
 * ends in the same 404 failure.
 */
#include "shell/ResourceSchemeHandler.h"

#include "shell/ApplicationUrl.h"
#include "shell/UrlText.h"

#include <array>
#include <filesystem>
#include <utility>

namespace kirvo {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMimeTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"otf", "font/otf"},
    {"ttf", "font/ttf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wav", "audio/wav"},
    {"wasm", "application/wasm"},
}};

std::string canonicalFolder(const std::string& folder) {
    if (folder.empty()) return {};
    std::error_code error;
    const auto resolved = std::filesystem::canonical(folder, error);
    if (error) return {};
    std::string root = resolved.string();
    // The closing slash makes the prefix test in start() match whole folder names: "/a/web/" does
    // not accept "/a/web-old/x.js".
    if (!root.ends_with('/')) root += '/';
    return root;
}

} // namespace

std::string_view mimeTypeOf(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    const std::size_t slash = fileName.rfind('/');
    // A dot before the last slash belongs to a folder, so "a.b/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    const std::string extension = asciiLowercase(fileName.substr(dot + 1));
    for (const auto& [known, type] : kMimeTypes)
        if (known == extension) return type;
    return "application/octet-stream";
}

ResourceSchemeHandler::ResourceSchemeHandler(const std::string& resourceDirectory, FileOpener& opener)
    : opener_(opener) {
    // Leaves root_ empty, which makes start() refuse every request.
    if (resourceDirectory.empty()) return;
    const std::filesystem::path web = std::filesystem::path(resourceDirectory) / "web";
    // URLs name the folder in this form, so it is only tidied as text; resolving links here would
    // make paths through a linked folder fail the first test.
    folder_ = web.lexically_normal().string() + "/";
    root_ = canonicalFolder(web.string());
}

std::string_view ResourceSchemeHandler::scheme() const noexcept {
    return kResourceScheme;
}

void ResourceSchemeHandler::start(std::shared_ptr<SchemeTask> task) {
    const auto fail = [&task] { task->fail(kResourceScheme, kNotFound); };
    const auto path = applicationPath(task->uri());
    // The path as the URL names it lies in the web folder, and so does the file it resolves to:
    // ".." cannot climb out, nor can a link inside. The folder itself may be a link (the build
    // tree's is).
    if (root_.empty() || !path || !path->starts_with(folder_)) return fail();
    std::error_code error;
    // canonical needs an existing file, so a missing one sets error and is refused here.
    const std::string resolved = std::filesystem::canonical(*path, error).string();
    if (error || !resolved.starts_with(root_)) return fail();
    // The type follows the resolved name: a link "a.txt" to "b.js" inside the folder is sent as
    // JavaScript. The callback holds its own copy of the task, because it may run after start()
    // has returned.
    opener_.open(resolved, [task, type = std::string(mimeTypeOf(resolved))](std::unique_ptr<SchemeBody> body) {
        // The fail helper above refers to start()'s local task, so it must not be used in this
        // callback.
        if (!body) return task->fail(kResourceScheme, kNotFound);
        // The size has to be read before the body is moved into respond().
        const std::array<HttpHeader, 2> headers{
            {{"Content-Type", type}, {"Content-Length", std::to_string(body->size())}}};
        task->respond(200, headers, std::move(body));
    });
}

} // namespace kirvo
