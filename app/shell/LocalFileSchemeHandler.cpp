/*
 * Gives each registered file a URL with a random token, and answers a later request by looking
 * that token up and streaming the file through the opener.
 */
#include "shell/LocalFileSchemeHandler.h"

#include "shell/RandomUuid.h"
#include "shell/UrlText.h"

#include <array>

namespace kirvo {

std::optional<std::string> LocalFileSchemeHandler::registerFile(const std::string& path) {
    auto token = randomUuid();
    if (!token) return std::nullopt;
    std::string url(kUrlPrefix);
    url += *token;
    url += '/';
    url += percentEncodePath(lastPathComponent(path));
    // Only the path is kept. The token is moved away here, so the URL has to be complete before
    // this line.
    files_.emplace(std::move(*token), path);
    return url;
}

void LocalFileSchemeHandler::start(std::shared_ptr<SchemeTask> task) {
    const std::string uri = task->uri();
    if (uri.empty()) return task->fail(kScheme, kNotFound);
    const auto components = urlPathComponents(uri);
    if (components.size() < 2) return task->fail(kScheme, kNotFound);
    const auto found = files_.find(components[1]);
    if (found == files_.end()) return task->fail(kScheme, kNotFound);
    // The callback shares ownership of the task, which keeps it alive until the opener reports
    // back.
    opener_.open(found->second, [task](std::unique_ptr<SchemeBody> body) {
        if (!body) return task->fail(kScheme, kReadFailed);
        const std::array<HttpHeader, 3> headers{{{"Content-Type", "application/octet-stream"},
                                                 {"Content-Length", std::to_string(body->size())},
                                                 kAllowAnyOrigin}};
        task->respond(200, headers, std::move(body));
    });
}

} // namespace kirvo
