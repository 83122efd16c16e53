#pragma once
// The bridge between the main window's page and DesktopApi. The page calls
// `window.mirandel.api.<method>(...args)` (or `window.mirandel.call(method, ...args)`) and gets
// a Promise of the answer object. Calls run side by side on the dispatcher's bounded pool of
// worker threads, so a slow one never holds up the window; the answer is handed back on the
// GTK thread.
//
// Only our own page may call: the handler exists only in the main view, the view never
// leaves the page's file address (its frames neither), new windows are refused, and each
// call is checked against the view's current address. Only the exposed names are reachable.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "shell/call_dispatcher.h"
#include "shell/desktop_api.h"
#include "shell/gtk/gtk_web_window.h"

namespace mirandel::shell::gtk {

// The script the main view runs at the start of every top-level document: defines
// window.mirandel with `call` and `api`, one function per exposed name.
std::string bridge_page_script();

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // When MIRANDEL_BRIDGE_TRACE names a file, every served call appends a line
  // {"method", "answer"} (or {"method", "error"}) and every refused one {"method", "refused"}.
  explicit Bridge(std::shared_ptr<DesktopApi> api);

  // Binds the main window (GTK thread, before its page loads): registers the handler on its
  // content manager, injects the page script and restricts its navigation.
  void attach(GtkWebWindow& window, WebKitUserContentManager* content);

  // Whether `uri` is the page itself (a #fragment aside).
  bool is_page_uri(const std::string& uri) const;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  // Both take over the reply and context references that receive() took.
  void refuse(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& method,
              const std::string& reason, const std::string& user_text);
  void serve(std::string method, Json args, WebKitScriptMessageReply* reply, JSCContext* context);

  CallDispatcher dispatcher_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace mirandel::shell::gtk
