// Changes from many threads at once: every one of them must be in the document afterwards.
#include <set>
#include <thread>

#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

TEST_F(CourseFixture, ConcurrentChangesAreNeverLost) {
  constexpr int THREADS = 6;
  constexpr int ROUNDS = 6;
  std::string card_id = store.add_flashcard(project_id, course_id, Json("q"), Json("a"));
  std::string chapter = store.create_folder(project_id, course_id, Json("共享"));

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < ROUNDS; ++r) {
        std::string tag = std::to_string(t) + "-" + std::to_string(r);
        write_text(dir / "user" / (tag + ".txt"), tag);
        store.add_files(project_id, course_id, {(dir / "user" / (tag + ".txt")).string()}, chapter);
        store.add_note(project_id, course_id, Json("note " + tag), Json("body"));
        store.add_flashcard(project_id, course_id, Json("front " + tag), Json("back"));
        store.add_task(project_id, course_id, Json("task " + tag));
        store.add_term(project_id, course_id, Json("term " + tag), Json("definition"));
        store.add_mind_map_node(project_id, course_id, Json("node " + tag));
        // Distinct tokens: every review counts.
        store.review_flashcard(project_id, course_id, card_id, r % 2 == 0, Json("review " + tag));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  Json c = course();
  const size_t total = THREADS * ROUNDS;
  EXPECT_EQ(c["files"].size(), total);
  EXPECT_EQ(c["notes"].size(), total);
  EXPECT_EQ(c["flashcards"].size(), total + 1);
  EXPECT_EQ(c["tasks"].size(), total);
  EXPECT_EQ(c["glossary"].size(), total);
  EXPECT_EQ(c["mind_map"].size(), total);
  EXPECT_EQ(c["flashcards"][0]["review_count"], total);
  EXPECT_EQ(c["flashcards"][0]["review_history"].size(), std::min<size_t>(total, WorkspaceStore::MAX_REVIEW_HISTORY));
  // Every copy landed under its own name: no two records share a managed file.
  std::set<std::string> paths;
  for (const Json& f : c["files"]) paths.insert(f["path"].get<std::string>());
  EXPECT_EQ(paths.size(), total);
}
