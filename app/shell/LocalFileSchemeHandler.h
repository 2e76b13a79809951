#pragma once

// The "kirvo-file" scheme: local files the user or the command line handed to the application,
// each reachable under a random token for the life of the process.
//
// "kirvo-file://local/<TOKEN>/<name>": only the token counts (the host and the name are not
// examined). Answers: 200 with the file streamed (Content-Type application/octet-stream,
// Content-Length, Access-Control-Allow-Origin *); a request without a URL, with fewer than two
// path components or with an unknown token fails with domain "kirvo-file", code 404; a file
// that cannot be opened (deleted, unreadable, not a regular file) fails with code 500. The file
// is opened off the main thread and read by the web view in pieces, so a file of any size
// (RF64 beyond 4 GiB) passes without being held in memory.
//
// Main thread only. Registered files are never dropped.

#include "platform/SchemeTask.h"

#include <map>
#include <optional>
#include <string>

namespace kirvo {

class LocalFileSchemeHandler final : public SchemeHandler {
public:
    static constexpr std::string_view kScheme = "kirvo-file";
    static constexpr std::string_view kUrlPrefix = "kirvo-file://local/";
    static constexpr int kNotFound = 404;
    static constexpr int kReadFailed = 500;

    explicit LocalFileSchemeHandler(FileOpener& opener) : opener_(opener) {}

    /// Registers a file (an absolute path) under a fresh token; answers its URL: the prefix, the
    /// token, "/" and the file's last path component percent-encoded for a URL path. Registering
    /// a file twice gives two tokens. Nothing when no random token can be made.
    std::optional<std::string> registerFile(const std::string& path);

    std::string_view scheme() const noexcept override { return kScheme; }
    void start(std::shared_ptr<SchemeTask> task) override;

    /// Registered files, for checks.
    std::size_t size() const noexcept { return files_.size(); }

private:
    FileOpener& opener_;
    std::map<std::string, std::string> files_; ///< token → path
};

} // namespace kirvo
