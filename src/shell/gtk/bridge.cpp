#include "shell/gtk/bridge.h"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "shell/gtk/ui_thread.h"

namespace mirandel::shell::gtk {

namespace fs = std::filesystem;

namespace {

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

std::string bridge_page_script() {
  Json names = Json::array();
  for (const std::string& name : DesktopApi::exposed_method_names()) names.push_back(name);
  std::string script = PAGE_SCRIPT_TEMPLATE;
  const std::string marker = "__NAMES__";
  script.replace(script.find(marker), marker.size(), dump_compact(names));
  return script;
}

Bridge::Bridge(std::shared_ptr<DesktopApi> api, fs::path page_file)
    : api_(std::move(api)), page_file_(fs::absolute(page_file).lexically_normal()) {
  const char* trace = std::getenv("MIRANDEL_BRIDGE_TRACE");
  if (trace && *trace) trace_file_ = trace;
}

void Bridge::attach(GtkWebWindow& window, WebKitUserContentManager* content) {
  view_ = window.view();
  add_top_frame_script(content, RELAY_SCRIPT, BRIDGE_WORLD);
  add_top_frame_script(content, bridge_page_script(), nullptr);
  g_signal_connect(content, "script-message-with-reply-received::mirandel", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME, BRIDGE_WORLD);
  window.restrict_navigation([self = shared_from_this()](const std::string& uri) {
    return uri == "about:blank" || self->is_page_uri(uri);
  });
}

bool Bridge::is_page_uri(const std::string& uri) const {
  std::string address = uri.substr(0, uri.find('#'));
  if (address.rfind("file:", 0) != 0) return false;
  char* hostname = nullptr;
  char* path = g_filename_from_uri(address.c_str(), &hostname, nullptr);
  bool same = path != nullptr && (hostname == nullptr || *hostname == '\0') && fs::path(path) == page_file_;
  g_free(path);
  g_free(hostname);
  return same;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  static_cast<Bridge*>(data)->receive(message, reply);
  return TRUE;
}

void Bridge::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));

  std::string method;
  Json request;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    request = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (request.is_object() && request.contains("method") && request["method"].is_string()) {
      method = request["method"].get<std::string>();
    }
  }
  const char* current = webkit_web_view_get_uri(view_);
  if (!current || !is_page_uri(current)) {
    refuse(reply, context, method, std::string("not the application page: ") + (current ? current : ""),
           "此页面不能调用客户端功能");
    return;
  }
  if (method.empty() || !request.contains("args") || !request["args"].is_array()) {
    refuse(reply, context, method, "malformed call", "调用格式不正确");
    return;
  }
  if (!DesktopApi::is_exposed(method)) {
    refuse(reply, context, method, "unknown method", "未知的方法：" + method);
    return;
  }
  serve(std::move(method), std::move(request["args"]), reply, context);
}

void Bridge::refuse(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& method,
                    const std::string& reason, const std::string& user_text) {
  log::warning("bridge refused a call of " + method + ": " + reason);
  Json line = Json::object();
  line["method"] = method;
  line["refused"] = reason;
  trace(line);
  settle(reply, context, false, user_text);
}

void Bridge::serve(std::string method, Json args, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto work = [self = shared_from_this(), method, args = std::move(args), reply, context] {
    Json line = Json::object();
    line["method"] = method;
    bool ok = false;
    std::string text;
    try {
      Json answer = self->api_->call(method, args);
      text = dump_compact(answer);
      line["answer"] = std::move(answer);
      ok = true;
    } catch (const std::exception& error) {
      log::error("bridge call " + method + " failed: " + error.what());
      text = error.what();
      line["error"] = text;
    } catch (...) {
      log::error("bridge call " + method + " failed: unknown failure");
      text = "调用失败：" + method;
      line["error"] = text;
    }
    self->trace(line);
    settle(reply, context, ok, std::move(text));
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    log::error("bridge call " + method + " not started: " + error.what());
    settle(reply, context, false, "调用失败：" + method);
  }
}

void Bridge::trace(const Json& line) {
  if (trace_file_.empty()) return;
  std::lock_guard<std::mutex> lock(trace_mutex_);
  std::ofstream out(trace_file_, std::ios::app | std::ios::binary);
  out << dump_compact(line) << '\n';
}

}  // namespace mirandel::shell::gtk
