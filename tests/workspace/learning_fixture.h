#pragma once
// A workspace in a throw-away data folder with one project holding one course, shared by the
// tests of the records that live inside a course.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "support/temp_dir.h"
#include "workspace/workspace_store.h"
#include "workspace/workspace_store_internal.h"

namespace mirandel::testing {

namespace fs = std::filesystem;
using workspace::WorkspaceStore;
using workspace::WorkspaceStoreInternals;

// The text of the validation error `f` raises, or "" when it raises none.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ValidationError& e) {
    return e.what();
  }
  return "";
}

struct CourseFixture : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  WorkspaceStore store{data / "workspace.json"};
  std::string project_id;
  std::string course_id;

  void SetUp() override {
    project_id = store.create_project(Json("P"));
    course_id = store.create_course(project_id, Json("C"));
  }

  // The course as stored now.
  Json course() {
    Json doc = store.get_all();
    return WorkspaceStoreInternals::course(WorkspaceStoreInternals::project(doc, project_id), course_id);
  }
  Json project() {
    Json doc = store.get_all();
    return WorkspaceStoreInternals::project(doc, project_id);
  }

  // Edits the stored course directly, as a hand edit or an older version would have left it.
  void edit_course(const std::function<void(Json& course, Json& project)>& change) {
    WorkspaceStoreInternals::change(store, [&](Json& doc) {
      Json& p = WorkspaceStoreInternals::project(doc, project_id);
      change(WorkspaceStoreInternals::course(p, course_id), p);
    });
  }

  fs::path course_root() { return data / "Courses" / course_id; }
  fs::path unsorted() { return course_root() / WorkspaceStore::UNSORTED_DIRECTORY; }
};

}  // namespace mirandel::testing
