#pragma once

// One request of a custom URL scheme, as the web view hands it to the application, and the file
// bodies the "kirvo-file" scheme streams. The WebKitGTK layer implements them (WebKitSchemeTask,
// GioFileOpener); tests use FakeSchemeTask.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

/// Identity of a web view (its address); never dereferenced by the shell.
using WebViewRef = const void*;

struct HttpHeader {
    std::string name;
    std::string value;
};

/// Lets a page of any origin (the application's pages have a scheme of their own) read an answer.
inline const HttpHeader kAllowAnyOrigin{"Access-Control-Allow-Origin", "*"};

/// A body the web view reads by itself, in pieces, after the answer (an open file).
class SchemeBody {
public:
    virtual ~SchemeBody() = default;
    /// Bytes the body holds.
    virtual std::uint64_t size() const noexcept = 0;
};

/// One scheme request. Exactly one of the answers is given, once.
class SchemeTask {
public:
    virtual ~SchemeTask() = default;
    /// The request URL; empty when the request has none.
    virtual std::string uri() const = 0;
    /// The web view that asked; null when unknown.
    virtual WebViewRef webView() const = 0;
    /// Answers with an HTTP status, headers and a streamed body.
    virtual void respond(int status, std::span<const HttpHeader> headers, std::unique_ptr<SchemeBody> body) = 0;
    /// Answers with an HTTP status, headers and a body held in memory (handed over, not copied).
    virtual void respondBytes(int status, std::span<const HttpHeader> headers, std::vector<std::uint8_t> body) = 0;
    /// Fails the request with an error of `domain` and `code`.
    virtual void fail(std::string_view domain, int code) = 0;
};

/// A scheme's handler (behind its gate).
class SchemeHandler {
public:
    virtual ~SchemeHandler() = default;
    virtual std::string_view scheme() const noexcept = 0;
    virtual void start(std::shared_ptr<SchemeTask> task) = 0;
};

/// Opens files for streaming off the main thread.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    /// Opens the regular file at path for reading; done runs later on the main thread with the
    /// open body, or null when the file cannot be opened.
    virtual void open(const std::string& path, std::function<void(std::unique_ptr<SchemeBody>)> done) = 0;
};

} // namespace kirvo
