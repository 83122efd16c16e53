#pragma once
// The overview and settings views' small services: one search over the whole learning space,
// saving and opening the weekly report the page composed, opening local files and folders and
// the data folder with the desktop's default program, full screen, and the sample course that
// lets a new user try every feature.
#include <filesystem>
#include <memory>
#include <string>

#include "api/global_search.h"
#include "api/reading_lists_service.h"
#include "api/web_window.h"
#include "api/workspace_service.h"
#include "core/json.h"

namespace mirandel::api {

class OverviewService : public WorkspaceService {
 public:
  // The data folder is the workspace document's folder: reports go below it.
  OverviewService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window,
                  DefaultProgramOpener open);

  // At most 60 results, in stored order.
  Json search_all(const std::string& query);
  // Writes "reports/weekly-report-<local date>.md" (a second export that day replaces the
  // first) and answers as opening it does.
  Json export_weekly_report(const std::string& markdown);
  Json open_local_file(const std::string& path);
  Json open_local_folder(const std::string& path);
  Json open_data_folder();
  Json toggle_fullscreen();
  // Only into an empty workspace; each record is one change, so a failure keeps what came
  // before it.
  Json import_sample_data();

  std::filesystem::path reports_folder();

 private:
  std::filesystem::path data_folder();
  Json open_with_default_program(const std::string& target, const char* opened, const char* failed);

  std::shared_ptr<WindowSlot> main_window_;
  DefaultProgramOpener open_;
  GlobalSearch search_;
};

}  // namespace mirandel::api
