/*
 * Answers WebKitGTK URI scheme requests on behalf of a SchemeHandler. The callback set by
 * registerScheme wraps each request in a shared task and starts the handler with it, and the
 * handler answers through respond, respondBytes or fail. Both respond methods turn the body into
 * an input stream and end in finish, which builds the response and completes the request. The task
 * holds a reference to the request, so an answer may come after the callback has returned.
 */
#include "platform/webkit/WebKitSchemeTask.h"

#include "platform/webkit/GioFileOpener.h"

#include <libsoup/soup.h>

#include <string>

namespace kirvo {

std::string WebKitSchemeTask::uri() const {
    const char* uri = webkit_uri_scheme_request_get_uri(request_);
    return uri ? uri : "";
}

WebViewRef WebKitSchemeTask::webView() const {
    return webkit_uri_scheme_request_get_web_view(request_);
}

void WebKitSchemeTask::respond(int status, std::span<const HttpHeader> headers, std::unique_ptr<SchemeBody> body) {
    auto* stream = dynamic_cast<GioStreamBody*>(body.get());
    // A null body, or one of another type, is answered with the same status and headers but no
    // bytes.
    if (!stream) return respondBytes(status, headers, {});
    // finish releases the stream it is given, and body drops its own reference when it is
    // destroyed, so the stream needs one more here.
    finish(status, headers, G_INPUT_STREAM(g_object_ref(stream->stream())), static_cast<gint64>(stream->size()));
}

void WebKitSchemeTask::respondBytes(int status, std::span<const HttpHeader> headers, std::vector<std::uint8_t> body) {
    // The bytes move into the GBytes' keeper: the web view reads them where the input wrote them.
    auto* held = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, held);
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* input = g_memory_input_stream_new_from_bytes(bytes);
    // The memory stream holds its own reference to the bytes, so the vector lives until the last
    // reader is done.
    g_bytes_unref(bytes);
    finish(status, headers, input, length);
}

// Takes over the caller's reference to input: the response keeps its own, so this one is dropped
// as soon as the response exists.
void WebKitSchemeTask::finish(int status, std::span<const HttpHeader> headers, GInputStream* input, gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(input, length);
    g_object_unref(input);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : headers) {
        soup_message_headers_append(soupHeaders, header.name.c_str(), header.value.c_str());
        // The response keeps its content type apart from the header list, so that header is set in
        // both places, whatever the case of its name.
        if (g_ascii_strcasecmp(header.name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, header.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soupHeaders); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
}

void WebKitSchemeTask::fail(std::string_view domain, int code) {
    // The view need not be null-terminated, so the C calls get a copy. g_quark_from_string copies
    // the text in turn, so name may end with this function.
    const std::string name(domain);
    GError* error = g_error_new(g_quark_from_string(name.c_str()), code, "%s error %d", name.c_str(), code);
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
}

void WebKitSchemeTask::registerScheme(WebKitWebContext* context, SchemeHandler& handler, SchemeUse use) {
    const std::string scheme(handler.scheme());
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<SchemeHandler*>(data)->start(std::make_shared<WebKitSchemeTask>(request));
        },
        &handler, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    if (use == SchemeUse::pages)
        webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    else
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace kirvo
