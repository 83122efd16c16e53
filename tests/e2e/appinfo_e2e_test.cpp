// The app information of the desktop program itself: the runtime it names is the web engine
// the page runs on, which only the desktop's start-up knows.
#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace mirandel::e2e {
namespace {

TEST_F(DesktopTest, AppInformationNamesTheWebEngineAsRuntime) {
  auto program = start_desktop(root_with_page("appinfo"), "desktop");
  ASSERT_TRUE(wait_for_served("get_app_info", 1, *program)) << read_file(stderr_file("desktop"));
  Json data;
  for (const Json& line : trace()) {
    if (line.value("method", "") == "get_app_info") data = line["answer"]["data"];
  }
  EXPECT_EQ(data["runtime_version"], MIRANDEL_WEBKIT_VERSION) << data;
  EXPECT_EQ(data["platform"], "Linux");
  EXPECT_EQ(data["data_files"][2]["path"], (data_folder() / "workspace.json").string());
  close_and_expect_exit(*program);
}

}  // namespace
}  // namespace mirandel::e2e
