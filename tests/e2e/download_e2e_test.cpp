// Files the page makes for the person (exported reference lists) are saved where the person
// chooses in the save dialog; a download of anything else asks nothing and saves nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop_fixture.h"

namespace mirandel::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(DesktopTest, SavesAFileThePageMadeWhereThePersonChooses) {
  // Typed into the dialog key by key: lower-case letters, digits and "/-." only.
  const fs::path folder = "/tmp/mirandel-download-" + std::to_string(::getpid());
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto program = start_desktop(root_with_page("download"), "desktop");
  ASSERT_TRUE(wait_for_served("initialize", 1, *program)) << read_file(stderr_file("desktop"));
  // The dialog offers the page's name with its extension; the typed path replaces the name.
  ASSERT_TRUE(type_into_window("保存文件", program->pid(), (folder / "saved").string() + "\n"))
      << "no save dialog: " << read_file(stderr_file("desktop"));
  fs::path saved;
  for (int i = 0; i < 100 && saved.empty(); ++i) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("saved", 0) == 0 && entry.path().extension() != ".download")
        saved = entry.path();
    }
    if (saved.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(saved.empty()) << "nothing saved in " << folder;
  // The file is complete once the download has renamed it into place.
  std::string text;
  for (int i = 0; i < 50 && text.empty(); ++i) {
    text = read_file(saved);
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(text, "@article{key,\n  title = {参考文献}\n}\n");
  // The page's own file, offered first, was refused: no dialog came for it, and the only file
  // is the one chosen.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  close_and_expect_exit(*program);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace mirandel::e2e
