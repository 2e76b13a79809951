#pragma once

// A WebKitGTK URI scheme request as a SchemeTask. Bodies must be GioStreamBody.

#include "platform/SchemeTask.h"

#include <webkit2/webkit2.h>

namespace kirvo {

enum class SchemeUse { data, pages };

class WebKitSchemeTask final : public SchemeTask {
public:
    explicit WebKitSchemeTask(WebKitURISchemeRequest* request) noexcept
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~WebKitSchemeTask() override { g_object_unref(request_); }
    WebKitSchemeTask(const WebKitSchemeTask&) = delete;
    WebKitSchemeTask& operator=(const WebKitSchemeTask&) = delete;

    std::string uri() const override;
    WebViewRef webView() const override;
    void respond(int status, std::span<const HttpHeader> headers, std::unique_ptr<SchemeBody> body) override;
    void respondBytes(int status, std::span<const HttpHeader> headers, std::vector<std::uint8_t> body) override;
    void fail(std::string_view domain, int code) override;

    /// Serves every request of handler's scheme in context through handler (which must outlive
    /// the context). Both uses are secure; data schemes are CORS-enabled (their answers say who
    /// may read them), the pages' scheme is display-isolated (only its own documents load it).
    static void registerScheme(WebKitWebContext* context, SchemeHandler& handler, SchemeUse use);

private:
    void finish(int status, std::span<const HttpHeader> headers, GInputStream* input, gint64 length);

    WebKitURISchemeRequest* request_;
};

} // namespace kirvo
