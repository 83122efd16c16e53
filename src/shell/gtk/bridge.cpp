/*
 * Carries calls from the main window's page to the dispatcher and the answers back. Two injected
 * scripts form the page's half: one keeps a promise per call id and sends the call as an event,
 * the other, in a separate script world, posts its JSON message to the native handler. The message
 * reaches receive() through on_message and is either refused or handed to the dispatcher; both
 * ways lead to settle(), which drops the two references receive() took. attach() has to run before
 * the first message, because it sets the view whose address is checked.
 */
#include "shell/gtk/bridge.h"

#include <cstdlib>

#include "core/log.h"
#include "shell/gtk/ui_thread.h"
#include "shell/page_address.h"

namespace mirandel::shell::gtk {

namespace fs = std::filesystem;

namespace {

// The relay's messageHandlers lookup and the detail of the signal connected in attach() spell out
// the same word, so a rename has to touch all three.
const char* const HANDLER_NAME = "mirandel";
// The handler lives in a script world of its own: page scripts, those of any frame included,
// cannot reach it. Our relay, the only script in that world, runs in the top frame alone.
const char* const BRIDGE_WORLD = "mirandel-bridge";

// Page side (the page's own world): window.mirandel. A call travels as an event to the relay
// and its answer comes back as another event with the same id.
const char* const PAGE_SCRIPT_TEMPLATE = R"JS((() => {
  "use strict";
  const pending = new Map();
  let lastId = 0;
  window.addEventListener("mirandel:answer", (event) => {
    const answer = event.detail;
    const waiting = answer && pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (!answer.ok) {
      waiting.reject(new Error(answer.text));
      return;
    }
    try {
      waiting.resolve(JSON.parse(answer.text));
    } catch (error) {
      waiting.reject(error);
    }
  });
  const call = (method, ...args) => {
    let message;
    try {
      message = JSON.stringify({ method: String(method), args });
    } catch (error) {
      return Promise.reject(error);
    }
    const id = ++lastId;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      window.dispatchEvent(new CustomEvent("mirandel:call", { detail: { id, message } }));
    });
  };
  const api = Object.create(null);
  for (const name of __NAMES__) api[name] = (...args) => call(name, ...args);
  Object.defineProperty(window, "mirandel", {
    value: Object.freeze({ call, api: Object.freeze(api) }),
    enumerable: true,
  });
})();
)JS";

// Relay (the bridge world): posts each call to the handler and sends the answer back.
const char* const RELAY_SCRIPT = R"JS((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.mirandel;
  const answer = (id, ok, text) =>
    window.dispatchEvent(new CustomEvent("mirandel:answer", { detail: { id, ok, text } }));
  window.addEventListener("mirandel:call", (event) => {
    const request = event.detail;
    if (!request || typeof request.id !== "number" || typeof request.message !== "string") return;
    channel.postMessage(request.message).then(
      (text) => answer(request.id, true, String(text)),
      (error) => answer(request.id, false,
                        typeof error === "string" ? error : (error && error.message) || String(error)));
  });
})();
)JS";

// A null world puts the script into the page's own world, where page scripts can see what it
// defines. The null lists leave out address filters, so the script runs in every top-level
// document the view loads.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Settles a reply on the GTK thread, where WebKit objects live.
void settle(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, std::string text) {
  // The text is moved into the closure because the caller's string may be gone when the GTK thread
  // gets here. The raw pointers stay valid on the way thanks to the references from receive(),
  // released below.
  post([reply, context, ok, text = std::move(text)] {
    if (ok) {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace

// A JSON array of strings is also a JavaScript array literal, so with two exposed names a and b
// the loop in the template reads for (const name of ["a","b"]). The marker occurs once in the
// template, and one replacement is made.
std::string bridge_page_script() {
  Json names = Json::array();
  for (const std::string& name : DesktopApi::exposed_method_names()) names.push_back(name);
  std::string script = PAGE_SCRIPT_TEMPLATE;
  const std::string marker = "__NAMES__";
  script.replace(script.find(marker), marker.size(), dump_compact(names));
  return script;
}

namespace {

// An unset variable and an empty one both give an empty path.
fs::path trace_file_from_environment() {
  const char* trace = std::getenv("MIRANDEL_BRIDGE_TRACE");
  return trace && *trace ? fs::path(trace) : fs::path();
}

}  // namespace

Bridge::Bridge(std::shared_ptr<DesktopApi> api)
    : dispatcher_(std::move(api), CallDispatcher::MAX_CALL_THREADS, trace_file_from_environment()) {}

void Bridge::attach(GtkWebWindow& window, WebKitUserContentManager* content) {
  view_ = window.view();
  add_top_frame_script(content, RELAY_SCRIPT, BRIDGE_WORLD);
  add_top_frame_script(content, bridge_page_script(), nullptr);
  // Connected before the handler is registered, so that no message arrives without a receiver. The
  // detail after the colons limits the signal to our handler's name.
  g_signal_connect(content, "script-message-with-reply-received::mirandel", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME, BRIDGE_WORLD);
  // The stored rule holds a shared pointer, which keeps the Bridge alive as long as the window
  // keeps the rule. It also means a shared_ptr must own the Bridge before attach() is called.
  window.restrict_navigation(
      [self = shared_from_this()](const std::string& uri) { return uri == "about:blank" || self->is_page_uri(uri); });
}

bool Bridge::is_page_uri(const std::string& uri) const { return is_page_address(uri); }

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  static_cast<Bridge*>(data)->receive(message, reply);
  return TRUE;
}

namespace {

// The refusal's reason, for the log and the trace.
const char* refusal_reason(Call::Status status) {
  switch (status) {
    case Call::TooLarge:
      return "too large or too deeply nested";
    case Call::UnknownMethod:
      return "unknown method";
    case Call::Malformed:
    case Call::Ready:
      break;
  }
  return "malformed call";
}

}  // namespace

void Bridge::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The answer is given after this function returns, so the reply and the context its string is
  // made in each need a reference of their own.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));

  Call call;
  // Parsed before the address check, so that a call refused for its address can still be logged
  // and traced under its method name.
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call = read_page_call(text ? text : "");
    g_free(text);
  }
  const char* current = webkit_web_view_get_uri(view_);
  if (!current || !is_page_uri(current)) {
    refuse(reply, context, call.method, std::string("not the application page: ") + (current ? current : ""),
           "此页面不能调用客户端功能");
    return;
  }
  if (call.status != Call::Ready) {
    refuse(reply, context, call.method, refusal_reason(call.status), refusal_message(call));
    return;
  }
  serve(std::move(call.method), std::move(call.args), reply, context);
}

// The reason goes to the log and the trace; the page sees just user_text, as the error its promise
// is rejected with.
void Bridge::refuse(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& method,
                    const std::string& reason, const std::string& user_text) {
  log::warning("bridge refused a call of " + log::field(method) + ": " + log::field(reason));
  dispatcher_.trace_refused(method, reason);
  settle(reply, context, false, user_text);
}

void Bridge::serve(std::string method, Json args, WebKitScriptMessageReply* reply, JSCContext* context) {
  // The Bridge lives as long as the program, so the dispatcher outlives every call.
  dispatcher_.dispatch(method, std::move(args),
                       [reply, context](bool ok, std::string text) { settle(reply, context, ok, std::move(text)); });
}

}  // namespace mirandel::shell::gtk
