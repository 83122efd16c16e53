#pragma once
// The docked browser panel as the browser service drives it: a web view with its toolbar
// beside the main window's page. The GTK back end lives in shell/gtk; tests use a fake. The
// service only posts work to the panel's UI thread; every other method runs there.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "core/url.h"

namespace mirandel::api {

class BrowserPanel {
 public:
  virtual ~BrowserPanel() = default;

  // Runs `work` on the panel's UI thread: at once when called there, else posted without
  // waiting. False when the work could not be posted.
  virtual bool post(std::function<void()> work) = 0;

  // UI thread only from here on.
  // Builds the panel on first use, lays it out beside the page and shows it; navigates to
  // `url` (shown in the address box) unless it is empty.
  virtual void show(const std::string& url) = 0;
  // History of the panel's view; nothing when there is nowhere to go.
  virtual void back() = 0;
  virtual void forward() = 0;
  virtual void reload() = 0;
  // Stops the current load, leaves the site for the blank page (its cookies stay in the
  // profile) and hides the panel, giving the page its whole width back.
  virtual void release_and_hide() = 0;

  // Set once before the panel is first shown: `handler` runs, off the UI thread, when the
  // user asks the panel to close with its own close button.
  virtual void on_close_requested(std::function<void()> handler) = 0;
};

// The panel's width limits and the page's least width beside it.
constexpr int PANEL_MIN_WIDTH = 340;
constexpr int PANEL_MAX_WIDTH = 820;
constexpr int PANEL_FIRST_MIN_WIDTH = 360;
constexpr int MAIN_MIN_WIDTH = 620;

// The resize rule: the panel's width in a window `client_width` wide. A panel being shown
// (or without a width yet) takes 36 % of the window within its limits; a shown one keeps
// the width the user gave it with the splitter unless the page would get less than its
// least width, and never goes below its own.
inline int panel_width(int client_width, int current_width, bool showing) {
  int client = std::max(client_width, 1);
  int available = std::max(PANEL_MIN_WIDTH, client - MAIN_MIN_WIDTH);
  if (current_width <= 0 || showing) {
    return std::min({PANEL_MAX_WIDTH, std::max(PANEL_FIRST_MIN_WIDTH, client * 36 / 100), available});
  }
  return std::max(PANEL_MIN_WIDTH, std::min(current_width, available));
}

// The zoom of the panel's pages: publisher pages are laid out for about 1120 pixels, so a
// narrower panel shows them smaller, down to a still readable 0.68.
inline double panel_zoom(int width) { return std::clamp(width / 1120.0, 0.68, 1.0); }

// Where text typed into the address box leads: trimmed, read as https when it names no
// http(s) scheme; empty when the result is no public web address.
inline std::string typed_address(std::string_view typed) {
  std::string address = text::trim(typed);
  auto has_scheme = [&](std::string_view scheme) {
    return address.size() >= scheme.size() &&
           text::to_lower_ascii(std::string_view(address).substr(0, scheme.size())) == scheme;
  };
  if (!has_scheme("http://") && !has_scheme("https://")) address = "https://" + address;
  return url::is_safe_browser_url(address) ? address : std::string();
}

}  // namespace mirandel::api
