/*
 * Answers the page's own scheme from files under the web folder. Registration hands WebKit a heap
 * copy of the folder path, and each request gets that path back as its user data. A request is
 * mapped to a file, read whole into memory and answered with security headers, or else refused
 * with a not-found error.
 */
#include "shell/gtk/page_scheme.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "core/log.h"
#include "shell/page_address.h"
#include "shell/page_policy.h"

namespace mirandel::shell::gtk {

namespace fs = std::filesystem;

namespace {

// Unmapped addresses and unreadable files end here alike, so the page cannot tell the two apart;
// only the log names the address.
void fail(WebKitURISchemeRequest* request, const std::string& uri) {
  log::warning("page scheme refused " + log::field(uri));
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const fs::path& root = *static_cast<const fs::path*>(data);
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  std::string uri = raw_uri ? raw_uri : "";
  auto file = page_file_for(root, uri);
  if (!file) {
    fail(request, uri);
    return;
  }
  gchar* contents = nullptr;
  gsize length = 0;
  // The file is read even though its address was already mapped, so a file that cannot be read
  // ends as a refusal and not as an empty page.
  if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
    fail(request, uri);
    return;
  }
  // The bytes object takes over `contents`, so there is no g_free here. The explicit length keeps
  // files with zero bytes, such as images, whole.
  GBytes* bytes = g_bytes_new_take(contents, length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  std::string type = page_content_type(*file);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", PAGE_CONTENT_SECURITY_POLICY);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only our own references; WebKit holds what it still needs to finish sending.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const fs::path& web_root) {
  // Lives as long as the context, which lives as long as the program.
  auto* root = new fs::path(fs::absolute(web_root).lexically_normal());
  // The path is made absolute first, so a later change of working directory cannot move the root.
  // The last argument frees it when WebKit drops the registration.
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, serve, root,
                                         [](gpointer data) { delete static_cast<fs::path*>(data); });
  // Secure, so the page gets the same APIs as an https page; its own origin only.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
}

}  // namespace mirandel::shell::gtk
