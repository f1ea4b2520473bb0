/*
 * Serves the program's embedded pages to the web engine under PAGE_SCHEME. register_page_scheme
 * installs serve for that scheme and marks it secure. serve looks up the request's URI in the
 * context's pages, with the configured content security policy and a random nonce source, and
 * answers with either a not-found error or a 200 response that carries the body, its MIME type and
 * any policy header.
 */
#include "page_scheme.hpp"

#include "platform/glib_ptr.hpp"
#include "platform/page_server.hpp"

namespace platform::gtk {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& context = *static_cast<const AppContext*>(user_data);
  auto served = serve_embedded_page(*context.pages, context.config.app.security.csp,
                                    webkit_uri_scheme_request_get_uri(request), random_nonce);
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  using Body = std::vector<std::uint8_t>;
  // The body moves to the heap, and the GBytes frees it once its last reference goes, so the
  // memory lasts as long as the stream holds the bytes.
  gpointer body = new_data<Body>(std::move(served->body));
  GBytesPtr bytes(
      g_bytes_new_with_free_func(data_as<Body>(body).data(), data_as<Body>(body).size(), delete_data<Body>, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), served->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const AppContext& context) {
  // The engine keeps the context pointer with no destroy function, so the AppContext must outlive
  // the web context.
  webkit_web_context_register_uri_scheme(web_context, std::string(PAGE_SCHEME).c_str(), serve,
                                         const_cast<AppContext*>(&context), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        std::string(PAGE_SCHEME).c_str());
}

}  // namespace platform::gtk
