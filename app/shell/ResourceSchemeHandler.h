#pragma once

// The "kirvo-app" scheme: the application's own pages and their files, from the "web" folder of
// the resources folder, for every web view of the application.
//
// "kirvo-app://local<absolute path>" answers 200 with the file streamed, its Content-Type from
// its name's extension (application/octet-stream when unknown) and Content-Length. Anything else
// fails with domain "kirvo-app", code 404: another host, a user or a port, a path outside the web
// folder (also through ".." in any encoding, or through a symbolic link that leads out of it), a
// file that is missing or is not a regular file. No Access-Control-Allow-Origin is sent, so a
// document of another origin cannot read the files.
//
// Main thread only; the files are opened off it.

#include "platform/SchemeTask.h"

#include <string>
#include <string_view>

namespace kirvo {

class ResourceSchemeHandler final : public SchemeHandler {
public:
    static constexpr int kNotFound = 404;

    /// Serves resourceDirectory/web; an empty or missing folder serves nothing.
    ResourceSchemeHandler(const std::string& resourceDirectory, FileOpener& opener);

    std::string_view scheme() const noexcept override;
    void start(std::shared_ptr<SchemeTask> task) override;

private:
    FileOpener& opener_;
    std::string folder_; ///< the web folder as named, ending in "/"
    std::string root_;   ///< the web folder with every link resolved, ending in "/"; empty: none
};

/// The Content-Type of a served file, by the extension of its name (case ignored).
std::string_view mimeTypeOf(std::string_view fileName);

} // namespace kirvo
