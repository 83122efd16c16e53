// The data folder rule and where a program finds its root and its helper programs, in the
// build tree and installed.
#include "core/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths_internal.h"
#include "support/temp_dir.h"

using namespace mirandel;
using mirandel::testing::ScopedEnv;
using mirandel::testing::TempDir;

namespace fs = std::filesystem;

namespace {

void make_folder(const fs::path& path) { fs::create_directories(path); }

}  // namespace

// LOCALAPPDATA decides when set; else XDG_DATA_HOME (only an absolute one), else
// ~/.local/share. The folder of earlier versions is used only while it is the only one.
TEST(DataDirectory, FollowsLocalAppDataThenXdgDataHomeThenHome) {
  struct Case {
    const char* name;
    const char* local;  // "" counts as unset
    const char* xdg;
    bool legacy_exists;
    bool preferred_exists;
    // A leading HOME stands for the temporary home folder, whose path is known only once the case
    // runs; other values are absolute and compared as they are.
    const char* expected;  // below the home folder
  };
  const Case cases[] = {
      {"LOCALAPPDATA wins", "/x/y", "/xdg", false, false, "/x/y/KorvaneDesktop"},
      {"LOCALAPPDATA wins over an old folder", "/x/y", "", true, false, "/x/y/KorvaneDesktop"},
      {"XDG_DATA_HOME", "", "/xdg", false, false, "/xdg/KorvaneDesktop"},
      {"relative XDG_DATA_HOME is ignored", "", "rel/xdg", false, false, "HOME/.local/share/KorvaneDesktop"},
      {"home", "", "", false, false, "HOME/.local/share/KorvaneDesktop"},
      {"old folder alone is still used", "", "", true, false, "HOME/AppData/Local/KorvaneDesktop"},
      {"new folder wins over the old one", "", "", true, true, "HOME/.local/share/KorvaneDesktop"},
      {"new folder alone", "", "", false, true, "HOME/.local/share/KorvaneDesktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    // All three variables are set for every case, so the result does not depend on the environment
    // the tests are started from.
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv local("LOCALAPPDATA", c.local);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    // Whether these folders exist is part of the rule: the old one is chosen only if it exists and
    // the new one does not.
    if (c.legacy_exists) make_folder(home / "AppData" / "Local" / "KorvaneDesktop");
    if (c.preferred_exists) make_folder(home / ".local" / "share" / "KorvaneDesktop");
    std::string expected = c.expected;
    // rfind with position 0 tests for a prefix. Dropping its four characters turns
    // "HOME/.local/share/KorvaneDesktop" into the same path below the temporary home.
    if (expected.rfind("HOME", 0) == 0) expected = home.path().string() + expected.substr(4);
    EXPECT_EQ(data_directory(), fs::path(expected));
  }
}

TEST(DataDirectory, LegacyPlaceIsUnderAppDataLocalUnlessLocalAppDataChoseTheFolder) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv local("LOCALAPPDATA", "");
    EXPECT_EQ(legacy_data_directory(), fs::path("/home/someone/AppData/Local/KorvaneDesktop"));
  }
  ScopedEnv local("LOCALAPPDATA", "/x/y");
  // An empty path means there is no old place to look in, so callers must check for it before
  // using the result.
  EXPECT_EQ(legacy_data_directory(), fs::path());
}

// The program root of an executable: installed places count only outside the build tree, and
// the source tree only inside it.
TEST(ProgramRoot, FoundRelativeToTheExecutable) {
  struct Case {
    const char* name;
    const char* executable;  // below the temporary folder
    // Only these files are created, never the executable itself, so the root must follow from its
    // path and from the files around it.
    std::vector<const char*> files;
    const char* expected;
  };
  // Outside the build tree, bin and libexec/mirandel lead to the sibling share/mirandel even if
  // the page is missing, and any other folder is its own root. Inside it, a built page makes the
  // build folder the root, a staged share/mirandel with its version file wins for the staged
  // program, and otherwise the source tree is used.
  const Case cases[] = {
      {"installed in bin", "usr/bin/mirandel", {"usr/share/mirandel/web/index.html"}, "usr/share/mirandel"},
      {"installed helper in libexec", "usr/libexec/mirandel/MirandelBackend", {}, "usr/share/mirandel"},
      {"installed with the page missing", "usr/bin/mirandel", {}, "usr/share/mirandel"},
      {"installed, a page beside it ignored", "opt/bin/mirandel", {"opt/bin/web/index.html"}, "opt/share/mirandel"},
      {"other folder", "tools/mirandel", {"tools/web/index.html"}, "tools"},
      {"other folder without the page", "tools/mirandel", {}, "tools"},
      {"build tree with the built page", "build/mirandel", {"build/web/index.html"}, "build"},
      {"build tree sub-folder", "build/tests/test_shell", {}, "src"},
      {"build tree without the page", "build/mirandel", {}, "src"},
      {"install staged in the build tree",
       "build/stage/bin/mirandel",
       {"build/stage/share/mirandel/VERSION.txt"},
       "build/stage/share/mirandel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* file : c.files) mirandel::testing::write_text(dir / file, "x");
    // The build and source folders are passed in, so the rule can be tried on a temporary tree
    // instead of the one these tests were built in.
    EXPECT_EQ(internal::program_root_for(dir / c.executable, dir / "build", dir / "src"), dir / c.expected);
  }
}

// A program in bin also gets the libexec folder beside it, in that order. One already in libexec
// gets its own folder once, not twice, and one in a build folder gets only that folder.
TEST(HelperPrograms, LookBesideTheExecutableThenInLibexec) {
  EXPECT_EQ(internal::helper_program_directories_for("/usr/bin/mirandel"),
            (std::vector<fs::path>{"/usr/bin", "/usr/libexec/mirandel"}));
  EXPECT_EQ(internal::helper_program_directories_for("/usr/libexec/mirandel/MirandelBackend"),
            (std::vector<fs::path>{"/usr/libexec/mirandel"}));
  EXPECT_EQ(internal::helper_program_directories_for("/w/build/mirandel-cli"), (std::vector<fs::path>{"/w/build"}));
}

TEST(ProgramRoot, EnvironmentVariableWins) {
  // The value is returned as given, with no need for the folder to exist or to contain the page.
  ScopedEnv root("MIRANDEL_ROOT", "/some/root");
  EXPECT_EQ(program_root(), fs::path("/some/root"));
}
