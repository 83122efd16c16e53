#pragma once
// What the full-text reader needs of the docked browser: opening a paper's source in it,
// docking it for a sign-in, closing it, and hearing when it closes, so that a sign-in held
// in the panel ends with the panel whoever closed it.
#include <functional>
#include <string>

#include "core/json.h"

namespace mirandel::api {

class DockedBrowser {
 public:
  virtual ~DockedBrowser() = default;

  // The answer of the page method `open_in_app_browser` for `url`.
  virtual Json open(const std::string& url) = 0;
  // Makes `url` the browser's current address under a new request number and docks the
  // panel showing it. False when no panel can be docked (no main window, or a shell
  // without one).
  virtual bool dock_for_login(const std::string& url) = 0;
  // The answer of the page method `close_app_browser`.
  virtual Json close() = 0;
  // `listener` runs after every close of the panel: by `close()` or by the panel's own close
  // button. It may run on any thread.
  virtual void on_closed(std::function<void()> listener) = 0;
};

}  // namespace mirandel::api
