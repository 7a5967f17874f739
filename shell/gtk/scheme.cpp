#include "scheme.h"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/pages.h"
#include "glib_ptr.h"

namespace shell::gtk {
namespace {

void refuse(WebKitURISchemeRequest* request, const std::string& text) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// The path within our origin, percent-decoded; none for an address of another origin.
std::optional<std::string> page_path(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (uri == nullptr || path == nullptr) {
        return std::nullopt;
    }
    const std::string_view address(uri);
    const std::string_view origin = core::page_origin;  // ends with the "/" of the root path
    if (!address.starts_with(origin) && address != origin.substr(0, origin.size() - 1)) {
        return std::nullopt;
    }
    GCharPtr decoded(g_uri_unescape_string(path, nullptr));
    if (!decoded) {
        return std::nullopt;
    }
    return std::string(decoded.get());
}

void serve(WebKitURISchemeRequest* request, BackendEvents& events) {
    const std::optional<std::string> path = page_path(request);
    if (!path) {
        refuse(request, "no such page");
        return;
    }
    Result<core::ServedPage> page = core::serve_page(events.context(), *path);
    if (!page) {
        refuse(request, page.error());
        return;
    }
    GBytesPtr body(g_bytes_new(page->body.data(), page->body.size()));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body.get()));
    auto response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page->body.size())));
    // Once headers are set, WebKit takes the content type from them alone.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
    if (page->content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    page->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(BackendEvents& events) {
    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme(core::page_scheme);
    // Registered as neither local nor secure: as a plain scheme 'self' matches its origin and
    // fetch and module scripts work, which a local scheme would refuse.
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            serve(request, *static_cast<BackendEvents*>(data));
        },
        &events, nullptr);
}

}  // namespace shell::gtk
