#pragma once
// The hidden reader window as full-text retrieval drives it: a web view for publisher pages,
// shown only when it serves as the sign-in window. The GTK back end lives in shell/gtk; tests
// use a scripted one. Every method may be called from any thread.
#include <functional>
#include <string>

#include "core/json.h"

namespace mirandel::api {

class ReaderWindow {
 public:
  virtual ~ReaderWindow() = default;

  // Starts loading `url`; the page-loaded handlers run when it has finished.
  virtual void load_url(const std::string& url) = 0;
  // Runs a script in the page and answers its value as JSON: null when it has none, failed,
  // or gave no answer within `timeout_seconds`.
  virtual Json evaluate_script(const std::string& script, double timeout_seconds) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_title(const std::string& title) = 0;
  // `handler` runs after every finished page load, on any thread.
  virtual void on_page_loaded(std::function<void()> handler) = 0;
};

}  // namespace mirandel::api
