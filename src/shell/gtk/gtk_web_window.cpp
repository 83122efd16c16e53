/*
 * Wraps a top-level GTK window around one WebKit view and lets other threads drive it. Calls such
 * as load_url() and show() post a closure to the GTK thread, which first checks closed_, since the
 * window may be gone by then. Script evaluation and file dialogs wait on a shared object that a
 * GTK callback fills; a caller already on the GTK thread turns the main loop meanwhile instead of
 * blocking it. mutex_ guards the address, the load failure and the loaded handlers. What may load
 * depends on outside_sites_ and the rule given to restrict_navigation().
 */
#include "shell/gtk/gtk_web_window.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>

#include "shell/gtk/ui_thread.h"
#include "shell/page_address.h"

namespace mirandel::shell::gtk {

namespace {

// A hidden page would otherwise run its timers about a hundred times slower.
const char* const HIDDEN_PAGE_FEATURES_OFF[] = {"HiddenPageDOMTimerThrottling",
                                                "PageVisibilityBasedProcessSuppression"};

// Features are looked up by identifier at run time, so a name the installed WebKit does not know
// is passed over silently.
void disable_features(WebKitSettings* settings, const char* const* identifiers, size_t count) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (size_t k = 0; k < count; ++k) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), identifiers[k]) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
  }
  webkit_feature_list_unref(features);
}

// GTK matches patterns case-sensitively; "*.pdf" should also find "PAPER.PDF".
std::string case_insensitive_pattern(const std::string& pattern) {
  // Each letter becomes a set of its two cases: "*.pdf" turns into "*.[pP][dD][fF]". The cast to
  // unsigned char is needed because isalpha() is undefined for the negative values that bytes of
  // UTF-8 text have where char is signed.
  std::string out;
  for (char c : pattern) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// A script's value as JSON text; "null" for a value JSON cannot express.
std::string value_text(JSCValue* value) {
  // A null value skips the conversion, the conversion may itself give null, and g_free() accepts
  // null, so all cases share one path.
  char* text = value ? jsc_value_to_json(value, 0) : nullptr;
  std::string out = text ? text : "null";
  g_free(text);
  return out;
}

// One script evaluation, shared by the waiting thread and the GTK callbacks.
struct Evaluation {
  // Held through shared_ptr, so a caller whose time ran out can leave while a callback still uses
  // the object. The script is kept because it may be run a second time.
  std::string script;
  std::string world;  // empty: the page's own
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished_cv;
  // Written together with value and error under the mutex. Waiters test this flag and not the
  // notification alone, so a result that arrives before the wait begins is not missed.
  bool finished = false;
  std::string value;  // JSON text
  std::string error;

  ~Evaluation() { g_object_unref(cancellable); }

  const char* world_name() const { return world.empty() ? nullptr : world.c_str(); }

  void finish(std::string result, std::string failure = "") {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
      value = std::move(result);
      error = std::move(failure);
    }
    finished_cv.notify_all();
  }
};

std::string error_text(const GError* error) {
  // The text is never empty, because evaluate_script() and evaluate_script_text() take an empty
  // error for success.
  return error && error->message && *error->message ? error->message : "the script could not run";
}

// data is a heap copy of the shared_ptr made for this one callback. The unique_ptr deletes it on
// both paths and so gives up the callback's share of the Evaluation.
void on_statements_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Evaluation>> evaluation(static_cast<std::shared_ptr<Evaluation>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    (*evaluation)->finish(value_text(value));
    g_object_unref(value);
  } else {
    (*evaluation)->finish("null", error_text(error));
  }
  if (error) g_error_free(error);
}

// Receives the first attempt, in which the script ran as an expression, and ends with its value,
// with its error, or with a second attempt. A script like "let a = 1; a" cannot stand inside
// "return (...)", so it fails with a syntax error and is run again as statements, whose last
// value, 1, becomes the result.
void on_expression_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Evaluation>> evaluation(static_cast<std::shared_ptr<Evaluation>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    (*evaluation)->finish(value_text(value));
    g_object_unref(value);
    return;
  }
  // Not an expression: nothing ran, so run it once as a statement list.
  bool syntax_error = error && error->message && g_strstr_len(error->message, -1, "SyntaxError");
  std::string failure = error_text(error);
  if (error) g_error_free(error);
  // Any other error is final, since part of the script may have run already and a second run would
  // repeat its effects. After a cancel nobody waits for the result.
  if (!syntax_error || g_cancellable_is_cancelled((*evaluation)->cancellable)) {
    (*evaluation)->finish("null", failure);
    return;
  }
  // The heap copy passes to the next callback, which deletes it. Until then it keeps alive the
  // Evaluation that the script reference points into.
  std::shared_ptr<Evaluation>* pending = evaluation.release();
  const std::string& script = (*pending)->script;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(source), script.c_str(), static_cast<gssize>(script.size()),
                                      (*pending)->world_name(), nullptr, (*pending)->cancellable,
                                      on_statements_evaluated, pending);
}

// What a window showing outside sites may load: web pages, and the blank page.
bool is_outside_site(const std::string& uri) {
  return g_str_has_prefix(uri.c_str(), "https://") || g_str_has_prefix(uri.c_str(), "http://") || uri == "about:blank";
}

// Turns "document.title; " into "return (document.title\n);". Trailing semicolons are cut because
// one inside the parentheses would be a syntax error. WebKit runs the body as an async function,
// so for a promise the result is the value it resolves to.
std::string expression_body(std::string script) {
  while (!script.empty() && (std::isspace(static_cast<unsigned char>(script.back())) || script.back() == ';')) {
    script.pop_back();
  }
  // The line break keeps a trailing line comment from swallowing the parenthesis.
  return "return (" + script + "\n);";
}

}  // namespace

GtkWebWindow::GtkWebWindow(WebKitWebContext* context, WebKitUserContentManager* content, const WindowOptions& options)
    : context_(context), focus_on_show_(options.focus_on_show), outside_sites_(options.outside_sites) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // No page of ours needs file URLs: the main page comes from its own scheme.
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (options.hidden) disable_features(settings, HIDDEN_PAGE_FEATURES_OFF, std::size(HIDDEN_PAGE_FEATURES_OFF));

  // A manager passed in gains a reference and a new one starts with its own, so the single unref
  // below is right for both.
  WebKitUserContentManager* own_content =
      content ? WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)) : webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                       "user-content-manager", own_content, nullptr));
  g_object_unref(settings);
  g_object_unref(own_content);
  // A new widget's reference is floating; sinking it gives this object one of its own besides the
  // container's. lay_out_view() and the destructor rely on it.
  g_object_ref_sink(view_);
  if (!options.background.empty()) {
    GdkRGBA colour;
    if (gdk_rgba_parse(&colour, options.background.c_str())) webkit_web_view_set_background_color(view_, &colour);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK drops its own reference when the window is destroyed. This one keeps window_ a valid
  // pointer after that, until the destructor releases it.
  g_object_ref(window_);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), options.focus_on_show);
  if (options.min_width > 0 && options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  // No window of ours saves files from the web; refused at once, nothing waits on them.
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (options.hidden) {
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    // Laid out at its real size although never mapped, or the page would have zero width.
    gtk_widget_realize(window_);
    // GTK expects a widget to be measured before it is given a size, so the call is needed
    // although its results are not used.
    gtk_widget_get_preferred_size(window_, nullptr, nullptr);
    GtkAllocation allocation{0, 0, options.width, options.height};
    gtk_widget_size_allocate(window_, &allocation);
  }
  // Comes last, so that the policy and load handlers already see the first navigation.
  if (!options.url.empty()) webkit_web_view_load_uri(view_, options.url.c_str());
}

GtkWebWindow::~GtkWebWindow() {
  // Windows live as long as the process; should one go earlier, its widgets go on the GTK thread.
  GtkWidget* window = window_;
  WebKitWebView* view = view_;
  // The handlers carry this, so they go first; the destroy handler goes with them, and closed
  // handlers therefore do not run on this path. The closure below holds the two widget pointers by
  // value and needs nothing of the object, which may be gone when it runs.
  g_signal_handlers_disconnect_by_data(view, this);
  g_signal_handlers_disconnect_by_data(window, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  post([window, view] {
    gtk_widget_destroy(window);
    g_object_unref(view);
    g_object_unref(window);
  });
}

void GtkWebWindow::load_url(const std::string& url) {
  post([this, url] {
    if (closed_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Otherwise evaluate_script_text() would go on reporting the previous page's failure while
      // the new one loads.
      load_failure_.clear();
    }
    webkit_web_view_load_uri(view_, url.c_str());
  });
}

std::string GtkWebWindow::current_url() {
  // Reads the copy kept by on_uri_changed(), so a caller on another thread does not touch the
  // view.
  std::lock_guard<std::mutex> lock(mutex_);
  return uri_;
}

// False means that the time ran out, and value and error are then left as they were. A script that
// failed gives true with error set and "null" as the value. The deadline starts once the work is
// posted, so time spent waiting for the GTK thread counts against it.
bool GtkWebWindow::evaluate(const std::string& script, double timeout_seconds, const std::string& world,
                            std::string& value, std::string& error) {
  auto evaluation = std::make_shared<Evaluation>();
  evaluation->script = script;
  evaluation->world = world;
  post([this, evaluation] {
    if (closed_) {
      evaluation->finish("null", "the window is closed");
      return;
    }
    std::string body = expression_body(evaluation->script);
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, evaluation->world_name(), nullptr,
        evaluation->cancellable, on_expression_evaluated, new std::shared_ptr<Evaluation>(evaluation));
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  auto take = [&] {
    value = evaluation->value;
    error = evaluation->error;
    return true;
  };
  if (on_ui_thread()) {
    // Called from a GTK handler: keep the loop turning until the callback has run.
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // Released before the loop turns, because finish() takes the same mutex on this very
        // thread.
        std::lock_guard<std::mutex> lock(evaluation->mutex);
        if (evaluation->finished) return take();
      }
      // FALSE returns at once when nothing is pending, so the deadline keeps being checked, and
      // the sleep of one millisecond spares the processor. Other GTK handlers run inside this
      // loop, so a caller on this thread must be ready for its state to change meanwhile.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  } else {
    std::unique_lock<std::mutex> lock(evaluation->mutex);
    if (evaluation->finished_cv.wait_until(lock, deadline, [&] { return evaluation->finished; })) return take();
  }
  // Ends the request for a caller that has given up and stops on_expression_evaluated() from
  // starting the second run. The callback's own share keeps the Evaluation alive until it is done.
  g_cancellable_cancel(evaluation->cancellable);
  return false;
}

// A timeout, a script error and text that parse_json_bounded() rejects all give the same default
// Json, so the cause is lost. evaluate_script_text() throws instead and names it.
Json GtkWebWindow::evaluate_script(const std::string& script, double timeout_seconds) {
  std::string value;
  std::string error;
  if (!evaluate(script, timeout_seconds, "", value, error) || !error.empty()) return Json();
  return parse_json_bounded(value).value_or(Json());
}

std::string GtkWebWindow::evaluate_script_text(const std::string& script, double timeout_seconds,
                                               const std::string& world) {
  {
    // A recorded load failure is reported before any script is sent, since the script would not
    // meet the page it was written for. The lock ends with this block because evaluate() may turn
    // the GTK loop, whose handlers lock the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!load_failure_.empty()) throw ScriptFailure("network error: " + load_failure_);
  }
  std::string value;
  std::string error;
  if (!evaluate(script, timeout_seconds, world, value, error)) throw ScriptFailure("the page did not answer in time");
  if (!error.empty()) throw ScriptFailure(error);
  return value;
}

void GtkWebWindow::run_script(const std::string& script) {
  post([this, script] {
    if (!closed_) {
      // Without a callback the result and any error are dropped. The null world is the page's own.
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

void GtkWebWindow::show() {
  post([this] {
    if (closed_) return;
    gtk_widget_show(window_);
    if (focus_on_show_) gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkWebWindow::hide() {
  post([this] {
    if (!closed_) gtk_widget_hide(window_);
  });
}

void GtkWebWindow::set_title(const std::string& title) {
  post([this, title] {
    if (!closed_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  });
}

void GtkWebWindow::toggle_fullscreen() {
  post([this] {
    if (closed_) return;
    // on_window_state() updates the flag from what the window really did. It is not flipped here,
    // so it stays right when the window manager declines or changes the state by itself.
    if (fullscreen_) {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    } else {
      gtk_window_fullscreen(GTK_WINDOW(window_));
    }
  });
}

void GtkWebWindow::on_loaded(std::function<void()> handler) {
  // Handlers stay registered and run after every finished load, not just the next one.
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_handlers_.push_back(std::move(handler));
}

std::optional<std::vector<std::string>> GtkWebWindow::open_file_dialog(const std::string& title,
                                                                       const std::vector<api::FileFilter>& filters,
                                                                       bool multiple) {
  return run_chooser(title, GTK_FILE_CHOOSER_ACTION_OPEN, "", filters, multiple);
}

std::optional<std::string> GtkWebWindow::save_file_dialog(const std::string& title, const std::string& suggested_name,
                                                          const std::vector<api::FileFilter>& filters) {
  auto chosen = run_chooser(title, GTK_FILE_CHOOSER_ACTION_SAVE, suggested_name, filters, false);
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen->front();
}

std::optional<std::vector<std::string>> GtkWebWindow::run_chooser(const std::string& title, GtkFileChooserAction action,
                                                                  const std::string& suggested_name,
                                                                  const std::vector<api::FileFilter>& filters,
                                                                  bool multiple) {
  using Answer = std::optional<std::vector<std::string>>;
  // With no loop running the posted dialog would never open and the wait at the end, which has no
  // time limit, would never return.
  if (!on_ui_thread() && !loop_running()) return std::nullopt;
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> result = answer->get_future();
  post([=, this] {
    if (closed_) {
      answer->set_value(std::nullopt);
      return;
    }
    bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), action, saving ? "保存" : "打开", "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (saving) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    }
    for (const api::FileFilter& filter : filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const std::string& pattern : filter.patterns) {
        gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(pattern).c_str());
      }
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    // The dialog answers through "response" so the loop keeps serving other calls meanwhile.
    auto* pending = new std::shared_ptr<std::promise<Answer>>(answer);
    // The plus turns the lambda into a plain function pointer, which can capture nothing, so the
    // promise travels as a heap copy of its shared_ptr. Any response other than accept leaves the
    // answer without a value.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                       std::unique_ptr<std::shared_ptr<std::promise<Answer>>> pending(
                           static_cast<std::shared_ptr<std::promise<Answer>>*>(data));
                       Answer chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         chosen.emplace();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                         for (GSList* item = files; item; item = item->next) {
                           chosen->emplace_back(static_cast<char*>(item->data));
                         }
                         g_slist_free_full(files, g_free);
                         // Files without a local path are missing from the list, so an accepted
                         // dialog can still yield none; that counts as a cancel. An answer with a
                         // value thus holds at least one path.
                         if (chosen->empty()) chosen.reset();
                       }
                       (*pending)->set_value(std::move(chosen));
                       g_object_unref(native);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (on_ui_thread()) {
    // The loop may sleep here, as the dialog's answer is itself an event that wakes it. evaluate()
    // has a deadline to watch and cannot wait this way.
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, TRUE);
    }
  }
  return result.get();
}

// Takes no lock, unlike on_loaded(), so it belongs on the GTK thread, where on_destroy() walks the
// list.
void GtkWebWindow::on_closed(std::function<void()> handler) { closed_handlers_.push_back(std::move(handler)); }

void GtkWebWindow::restrict_navigation(std::function<bool(const std::string&)> allowed) {
  navigation_allowed_ = std::move(allowed);
}

// The callback gets the view without a parent, has to pack it somewhere, and returns the widget
// that becomes the window's child.
void GtkWebWindow::lay_out_view(const std::function<GtkWidget*(GtkWidget* view)>& layout) {
  // The window's own reference keeps the view alive while it has no parent.
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  GtkWidget* content = layout(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), content);
  gtk_widget_show(content);
}

// TRUE means decided here; FALSE leaves it to WebKit, which goes ahead. New windows never open: an
// outside site's address loads in this view instead, and one requested by our own page is dropped.
// The test for page blobs stands before the rule from restrict_navigation(), so that rule is not
// asked about a file being handed over.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (self->outside_sites_) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_outside_site(uri)) webkit_web_view_load_uri(self->view_, uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A response the view cannot show would become a download.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->outside_sites_) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_outside_site(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !self->outside_sites_) {
    // Our page navigates to its own blobs only to hand a file over: that becomes a download,
    // which asks where to save it.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_page_blob(uri)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->navigation_allowed_) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!self->navigation_allowed_(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Null tells WebKit that no window was made, so window.open() gives the page null.
GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean GtkWebWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // Nobody sees a hidden window: answer as a user who leaves and declines would.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  // Without TRUE WebKit would put up its own dialog, and the script would wait for an answer
  // nobody can give.
  return TRUE;
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // A navigation we stopped, or one replaced by the next, reached nothing but failed nothing.
  if (error && (error->domain == WEBKIT_POLICY_ERROR ||
                (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(self->mutex_);
  // evaluate_script_text() reads this and throws with it instead of running a script. The address
  // is added in parentheses after the message.
  self->load_failure_ =
      std::string(error && error->message ? error->message : "load failed") + " (" + (uri ? uri : "") + ")";
  // Hidden windows show no error page: their scripts learn of the failure instead.
  return self->outside_sites_ ? TRUE : FALSE;
}

void GtkWebWindow::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // The signal comes from the context, which other windows may share, so each window deals with
  // its own view's downloads alone.
  if (webkit_download_get_web_view(download) != self->view_) return;
  // Only a file our own page made (an exported reference list, say) is saved, where the
  // person chooses; anything a site or a response could push is refused.
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (self->outside_sites_ || !uri || !is_page_blob(uri)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
}

gboolean GtkWebWindow::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Answered later: the download waits until the dialog sets its destination or cancels it.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("保存文件", GTK_WINDOW(self->window_), GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (suggested_name && *suggested_name) gtk_file_chooser_set_current_name(chooser, suggested_name);
  // Held for the response handler, which drops it whether the file is saved or not. Returning TRUE
  // with no destination set is what makes the download wait.
  g_object_ref(download);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer pending) {
                     auto* saving = static_cast<WebKitDownload*>(pending);
                     char* path = response == GTK_RESPONSE_ACCEPT
                                      ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))
                                      : nullptr;
                     char* destination = path ? g_filename_to_uri(path, nullptr, nullptr) : nullptr;
                     if (destination) {
                       // The dialog has already asked about replacing an existing file; without
                       // this WebKit would fail the download when the file is there.
                       webkit_download_set_allow_overwrite(saving, TRUE);
                       webkit_download_set_destination(saving, destination);
                     } else {
                       webkit_download_cancel(saving);
                     }
                     g_free(destination);
                     g_free(path);
                     g_object_unref(saving);
                     g_object_unref(native);
                   }),
                   download);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A page arrived, so an earlier failure no longer describes what the view shows.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->load_failure_.clear();
  }
  // WebKit also reports a finished load after a failed one, so a handler that runs here cannot
  // take the page's arrival for granted.
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The handlers run from a copy with the lock released, because they may themselves call
  // on_loaded(), current_url() or evaluate_script_text(), which lock the same mutex.
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    handlers = self->loaded_handlers_;
  }
  for (auto& handler : handlers) handler();
}

void GtkWebWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->uri_ = uri ? uri : "";
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkWebWindow*>(data)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// Connected for hidden windows only. TRUE stops GTK's default answer to a close request, which
// would destroy the window and the page in it.
gboolean GtkWebWindow::on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // GTK can emit destroy more than once for a widget, and the closed handlers must run once. The
  // flag is set before they run, so a handler that calls back into this window finds it closed.
  if (self->closed_) return;
  self->closed_ = true;
  for (auto& handler : self->closed_handlers_) handler();
}

}  // namespace mirandel::shell::gtk
