#pragma once
// The main window as a service's file dialogs see it: answers them as the test says and
// records what they were asked. Nothing is drawn.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/web_window.h"

namespace mirandel::testing {

class DialogWindow : public api::WebWindow {
 public:
  void load_url(const std::string&) override {}
  std::string current_url() override { return ""; }
  Json evaluate_script(const std::string&, double) override { return nullptr; }
  void run_script(const std::string&) override {}
  void show() override {}
  void hide() override {}
  void set_title(const std::string&) override {}
  void toggle_fullscreen() override {}
  void on_loaded(std::function<void()>) override {}
  std::optional<std::vector<std::string>> open_file_dialog(const std::string&,
                                                           const std::vector<api::FileFilter>& filters,
                                                           bool multiple) override {
    ++dialogs;
    opened = filters;
    asked_multiple = multiple;
    if (broken) throw std::runtime_error("no display");
    if (!chosen) return std::nullopt;
    return std::vector<std::string>{*chosen};
  }
  std::optional<std::string> save_file_dialog(const std::string&, const std::string& suggested_name,
                                              const std::vector<api::FileFilter>& filters) override {
    ++dialogs;
    suggested = suggested_name;
    offered = filters;
    if (broken) throw std::runtime_error("no display");
    return chosen;
  }

  // The path either dialog answers; none is a cancelled dialog.
  std::optional<std::string> chosen;
  bool broken = false;
  int dialogs = 0;
  std::string suggested;
  bool asked_multiple = false;
  std::vector<api::FileFilter> offered;  // the save dialog's filters
  std::vector<api::FileFilter> opened;   // the open dialog's filters
};

}  // namespace mirandel::testing
