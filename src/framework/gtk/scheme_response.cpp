// Finishing a custom-scheme request: status, headers and body as WebKit wants them.
#include <libsoup/soup.h>

#include "framework/gtk/gtk_backend.hpp"

namespace vx::framework::gtk {

void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type,
             const Headers& headers,
             GInputStream* stream, gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") != 0)
      soup_message_headers_append(h, name.c_str(), value.c_str());
  }
  // With a header set, WebKit takes the content type from it; the bare MIME type, since a
  // script typed "text/javascript; charset=…" does not run under nosniff.
  soup_message_headers_set_content_type(h, content_type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                   const Headers& headers,
                   std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  respond(request, status, content_type, headers, stream, length);
  g_object_unref(stream);
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return {};
  const char* v = soup_message_headers_get_one(h, name);
  return v ? std::string(v) : std::string();
}

}  // namespace vx::framework::gtk
