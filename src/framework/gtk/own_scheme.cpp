// The application's own origin: the embedded pages, with the completed content-security policy.
#include "config/assets.hpp"
#include "framework/gtk/gtk_backend.hpp"

namespace vx::framework::gtk {

void GtkBackend::on_own_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->serve_own(request);
}

// Looks the request's URI up among the embedded assets, applying the configured security settings.
// A miss yields a 404 with an empty body.
void GtkBackend::serve_own(WebKitURISchemeRequest* request) {
  const auto& ctx = app_.context();
  auto asset = config::serve_asset(ctx.assets, ctx.config.security,
                                   webkit_uri_scheme_request_get_uri(request));
  if (!asset) {
    respond_bytes(request, 404, "text/plain", {}, {});
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  // The content-security policy header is sent only when the asset carries one, while nosniff is
  // sent on every hit.
  if (asset->content_security_policy)
    headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The body is moved into the response, which owns it from here.
  respond_bytes(request, 200, std::string(asset->mime), headers, std::move(asset->body));
}

}  // namespace vx::framework::gtk
