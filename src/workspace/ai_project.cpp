// Applying a project blueprint: the project wizard's last step writes a whole new project (its
// plan, courses with guide notes, cards and tasks, the selected papers, the access queue and a
// research task) in one change, so a wizard that fails or is cancelled earlier never leaves a
// half-made project behind.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"

namespace mirandel::workspace {

namespace {

// Turns a wizard's blueprint, brief, papers, queue and materials into one project record and
// appends it to the workspace document. apply_ai_project_blueprint drives a ProjectBuilder through
// courses, papers, materials and tasks, then calls build inside _change, where the stored project
// names can be compared. The order matters: papers and tasks attach to courses that must already
// exist, and guide notes list the papers linked to their course. Malformed entries are mostly
// skipped or given defaults, but a bad course name or match score throws before the document is
// opened for change.
constexpr size_t MAX_PURPOSE = 2000;
constexpr size_t MAX_GOALS = 12;
constexpr size_t MAX_GOAL = 500;
constexpr size_t MAX_DATE = 20;
constexpr size_t MAX_EXPECTED_OUTPUT = 120;
constexpr size_t MAX_OBJECTIVE = 500;
constexpr size_t MAX_PRIORITY = 10;
constexpr size_t MAX_TOPICS = 12;
constexpr size_t MAX_TOPIC = 300;
constexpr size_t MAX_QUESTIONS = 12;
constexpr size_t MAX_MILESTONES = 12;
constexpr size_t MAX_NOTE_TITLE = 180;
constexpr size_t MAX_CARD_FRONT = 500;
constexpr size_t MAX_CARD_BACK = 1800;
// Limits only the stand-by cards made from topics; cards that come from the wizard's materials are
// limited by WorkspaceStore::MAX_BLUEPRINT_CARDS instead.
constexpr size_t MAX_TOPIC_CARDS = 8;
constexpr size_t MAX_TASK_TITLE = 180;
constexpr size_t MAX_TASK_DESCRIPTION = 600;
constexpr size_t MAX_QUESTION = 500;
constexpr size_t MAX_PAPER_REFS = 8;

// Used only when the blueprint yields no course at all, so that a project still has one to hold
// its plan note.
const char* const OVERVIEW_COURSE = "研究计划与资料地图";
const char* const TOPIC_CARD_BACK =
    "这是学习计划中的主题，当前没有论文证据。请检索并在阅读后补充定义、方法和来源。\n\n来源范围：学习计划。";

// The member, or null when the value is not an object or lacks it.
const Json& member(const Json& object, const char* key) {
  // Static because the function returns a reference: a local null would be gone by the time the
  // caller read it. Lookups can thus be nested without checking each level for a missing member.
  static const Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// "The text of a value": converted to text (null gives ""), then trimmed.
std::string text_of(const Json& value) { return text::trim(json_text(value)); }
std::string text_of(const Json& object, const char* key) { return text_of(member(object, key)); }
std::string text_or(const Json& object, const char* key, const char* fallback) {
  // The value is trimmed before the test, so a member holding only spaces takes the fallback just
  // as a missing or null one does.
  std::string value = text_of(object, key);
  return value.empty() ? fallback : value;
}

// The first `limit` objects of `value` when it is an array.
std::vector<const Json*> first_objects(const Json& value, size_t limit) {
  // The pointers lead into `value`, which must outlive them and stay unchanged while they are
  // used. Items that are not objects don't use up the limit: with a limit of 2, [7, {a}, {b}, {c}]
  // gives a and b.
  std::vector<const Json*> kept;
  if (!value.is_array()) return kept;
  for (const Json& item : value) {
    if (kept.size() >= limit) break;
    if (item.is_object()) kept.push_back(&item);
  }
  return kept;
}

// The non-blank entries of `value` as trimmed texts, each cut to `max_length`, at most `limit`.
Json text_list(const Json& value, size_t limit, size_t max_length) {
  Json list = Json::array();
  if (!value.is_array()) return list;
  for (const Json& item : value) {
    // The limit counts entries kept, not entries read, so blank ones in between don't cost a
    // place.
    if (list.size() >= limit) break;
    std::string entry = text_of(item);
    if (!entry.empty()) list.push_back(text::cut(entry, max_length));
  }
  return list;
}

// The wizard's score as a whole number 0..100; missing is 0, anything but a number or a text
// spelling a whole number fails the whole operation.
int match_score(const Json& paper) {
  const Json& value = member(paper, "match_score");
  double number = 0;
  if (value.is_null()) return 0;
  if (value.is_number()) {
    number = value.get<double>();
    // NaN would pass through the clamp below unchanged, and converting it to int is undefined
    // behaviour. Infinity needs no such test, since the clamp brings it to 0 or 100.
    if (std::isnan(number)) throw ValidationError("论文匹配度不是有效数字");
  } else if (value.is_string()) {
    std::string spelled = text::trim(value.get<std::string>());
    if (spelled.empty()) return 0;
    // Skips one leading sign. A sign with nothing after it leaves start equal to the size and is
    // refused, and so is "85.5", because the dot is not a digit.
    size_t start = spelled[0] == '+' || spelled[0] == '-' ? 1 : 0;
    if (start == spelled.size() || spelled.find_first_not_of("0123456789", start) != std::string::npos)
      throw ValidationError("论文匹配度不是有效数字");
    std::string digits = spelled.substr(start);
    number = digits.size() > 6 ? 1e6 : std::stod(digits);
    if (spelled[0] == '-') number = -number;
  } else {
    throw ValidationError("论文匹配度不是有效数字");
  }
  // Drops the fraction, then limits the range: 99.9 becomes 99, 250 becomes 100 and -5 becomes 0.
  // Clamping before the cast keeps the value within what an int can hold.
  return static_cast<int>(std::clamp(std::trunc(number), 0.0, 100.0));
}

// "2025-03-07 0930": the suffix that tells a second project of the same title apart.
std::string local_minute() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M", &local);
  return stamp;
}

Json tags(std::initializer_list<std::string> values) {
  Json list = Json::array();
  for (const std::string& value : values) list.push_back(value);
  return list;
}

// Both timestamps get the same `now`, so a fresh note reads as never edited. The source and tags
// are taken by value so that callers can move them in.
Json new_note(const std::string& title, const std::string& body, Json source, Json note_tags, const std::string& now) {
  Json note = Json::object();
  note["id"] = new_id();
  note["type"] = "ai_summary";
  note["title"] = title;
  note["body"] = body;
  note["source"] = std::move(source);
  note["tags"] = std::move(note_tags);
  note["created_at"] = now;
  note["updated_at"] = now;
  return note;
}

// A new card starts in box 1 with an empty review history and today as its due date, so it is due
// on the day the project is made.
Json new_card(const std::string& front, const std::string& back, Json source, const std::string& today,
              const std::string& now) {
  Json card = Json::object();
  card["id"] = new_id();
  card["front"] = front;
  card["back"] = back;
  card["status"] = "learning";
  card["box"] = 1;
  card["due_date"] = today;
  card["review_history"] = Json::array();
  card["source"] = std::move(source);
  card["created_at"] = now;
  card["updated_at"] = now;
  return card;
}

// Puts a newline between lines and none after the last. An empty entry therefore becomes a blank
// line, which the note writers use to set off Markdown headings: "# A", "", "b" gives "# A\n\nb".
std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// One course of the project being built, with what the later steps look it up by.
struct BuiltCourse {
  Json record;
  // The casefolded name, kept beside the record so that papers, tasks and materials can be matched
  // to a course whatever their letter case.
  std::string folded_name;
};

// Gathers the parts of one project across several calls. Call courses() first, because the others
// rely on at least one course; papers() before materials(), because guide notes and cards look up
// linked papers; and build() last and once, because it moves the course records out. The
// blueprint, brief and identity function are held by reference and must outlive the builder.
class ProjectBuilder {
 public:
  ProjectBuilder(const Json& blueprint, const Json& brief, const WorkspaceStore::PaperIdentity& identity)
      : blueprint_(blueprint), brief_(brief), identity_(identity), now_(now_iso()), today_(local_date()) {}

  // Courses come first: a name that fails the name rule fails before anything else is made.
  void courses(const std::function<std::string(const Json&, const std::string&)>& clean_name) {
    std::unordered_set<std::string> used;
    for (const Json* entry : first_objects(member(blueprint_, "courses"), WorkspaceStore::MAX_BLUEPRINT_COURSES)) {
      std::string name = clean_name(text_or(*entry, "name", "未命名课程"), "课程名称不能为空");
      std::string folded = text::casefold(name);
      // The first of several names that differ only in case wins: after "Optics", "OPTICS" is
      // dropped with its topics. The dropped entry has still used one of the places that
      // first_objects allows.
      if (!used.insert(folded).second) continue;
      add_course(name, text::cut(text_of(*entry, "objective"), MAX_OBJECTIVE),
                 text::cut(text_or(*entry, "priority", "中"), MAX_PRIORITY),
                 text_list(member(*entry, "topics"), MAX_TOPICS, MAX_TOPIC));
    }
    // Keeps the rule that courses_ is not empty from here on; course_named() and build() both call
    // front() without a check.
    if (courses_.empty()) add_course(OVERVIEW_COURSE, "建立项目研究边界和资料地图", "高", Json::array());
  }

  // The selected papers, one record per key; links the access-queue items made for them.
  void papers(const Json& given, Json& queue) {
    std::unordered_set<std::string> keys;
    for (const Json* paper : first_objects(given, WorkspaceStore::MAX_BLUEPRINT_PAPERS)) {
      std::string title = text::collapse(json_text(member(*paper, "title")));
      if (title.empty()) continue;
      std::string key = text_of(*paper, "doi");
      // The key is the DOI, else the detail URL, else the title, so one paper listed twice is
      // caught by its strongest identifier. Casefolding makes "10.1000/ABC" and "10.1000/abc" the
      // same paper, and the first one is kept.
      if (key.empty()) key = text_of(*paper, "detail_url");
      if (key.empty()) key = title;
      key = text::casefold(key);
      if (!keys.insert(key).second) continue;
      Json record = Json::object();
      record["id"] = new_id();
      record["key"] = key;
      record["title"] = text::cut(title, 500);
      record["authors"] = text::cut(text_of(*paper, "authors"), 2000);
      record["journal"] = text::cut(text_of(*paper, "journal"), 500);
      record["year"] = text::cut(text_of(*paper, "year"), 50);
      record["abstract"] = text::cut(text_of(*paper, "abstract"), 30000);
      record["detail_url"] = text::cut(text_of(*paper, "detail_url"), 800);
      record["doi"] = text::cut(text_of(*paper, "doi"), 300);
      record["source"] = text::cut(text_of(*paper, "source"), 120);
      // A paper whose course name is blank or unknown goes to the first course. guide() later
      // finds a course's papers by comparing this id.
      record["course_id"] = course_named(text_of(*paper, "course_name")).record["id"];
      record["match_score"] = match_score(*paper);
      record["match_reason"] = text::cut(text_or(*paper, "match_reason", "AI 项目检索匹配"), 500);
      record["access_status"] = text::cut(text_or(*paper, "access_status", "metadata_only"), 40);
      record["ai_status"] = "未总结";
      record["added_at"] = now_;
      // The identity function may be unset, and calling an empty std::function throws, so its
      // absence counts as an empty identity and no queue item is linked.
      std::string paper_identity = identity_ ? identity_(*paper) : std::string();
      if (!paper_identity.empty()) {
        // Runs through the whole queue without stopping at the first hit, so each item with this
        // paper key gets the new record's id. The queue is the caller's and is changed in place,
        // which is why this must happen before it is moved into the project.
        for (Json& item : queue) {
          if (text_of(item, "paper_key") == paper_identity) item["paper_id"] = record["id"];
        }
      }
      // Pushed even when empty, so that identities_[i] always belongs to papers_[i];
      // linked_paper() reads both by the same index.
      identities_.push_back(std::move(paper_identity));
      papers_.push_back(std::move(record));
    }
  }

  // Every course's guide note and cards, from the materials the wizard made for it.
  void materials(const Json& given) {
    std::unordered_map<std::string, const Json*> by_name;
    for (const Json* material : first_objects(member(given, "courses"), std::numeric_limits<size_t>::max())) {
      std::string name = text_of(*material, "course_name");
      // If two materials name the same course, the later one replaces the earlier. The stored
      // pointers lead into `given`.
      if (!name.empty()) by_name[text::casefold(name)] = material;
    }
    for (BuiltCourse& course : courses_) {
      auto found = by_name.find(course.folded_name);
      // A course without materials is still passed on, with an empty object, so that it gets a
      // guide note built from its objective and topics, and cards built from its topics.
      guide(course, found == by_name.end() ? Json::object() : *found->second);
    }
  }

  void tasks() {
    // Counts accepted tasks only. first_objects() would let untitled objects take up places, so
    // the loop applies the limit itself after the title test.
    size_t taken = 0;
    const Json& given = member(blueprint_, "tasks");
    if (!given.is_array()) return;
    for (const Json& entry : given) {
      if (taken >= WorkspaceStore::MAX_BLUEPRINT_TASKS) break;
      if (!entry.is_object() || text_of(entry, "title").empty()) continue;
      ++taken;
      Json task = Json::object();
      task["id"] = new_id();
      task["title"] = text::cut(text_of(entry, "title"), MAX_TASK_TITLE);
      task["description"] = text::cut(text_of(entry, "description"), MAX_TASK_DESCRIPTION);
      task["due_date"] = text::cut(text_of(entry, "due_date"), MAX_DATE);
      task["done"] = false;
      task["ai_generated"] = true;
      task["created_at"] = now_;
      task["updated_at"] = now_;
      // The task goes into the course record itself, so tasks() has to run before build() moves
      // those records away. An unknown course name puts the task in the first course.
      course_named(text_of(entry, "course_name")).record["tasks"].push_back(std::move(task));
      ++task_count_;
    }
  }

  // The project, once its name is known (it depends on the projects already stored).
  Json build(const std::string& name, const Json& statement, Json queue, const Json& paper_refs) {
    // Runs inside the store's change, since the final name is known only there. It empties the
    // course records and takes over the queue, so a second call would not give the same project.
    Json project = Json::object();
    project["id"] = new_id();
    project["name"] = name;
    project["created_at"] = now_;
    project["updated_at"] = now_;
    project["purpose"] = text::cut(text_of(brief_, "purpose"), MAX_PURPOSE);
    project["goals"] = text_list(member(brief_, "goals"), MAX_GOALS, MAX_GOAL);
    project["start_date"] = text::cut(text_of(brief_, "start_date"), MAX_DATE);
    project["end_date"] = text::cut(text_of(brief_, "end_date"), MAX_DATE);
    const Json& hours = member(brief_, "weekly_hours");
    // Only a missing or null value becomes 5; a given 0 is stored as 0, and the value is not
    // converted or checked here.
    project["weekly_hours"] = hours.is_null() ? Json(5) : hours;
    project["expected_output"] = text::cut(text_or(brief_, "expected_output", "研究报告"), MAX_EXPECTED_OUTPUT);

    // The questions are limited in number but not in length, so the plan note shows them in full.
    // Only the copy used for the research task is cut, to MAX_QUESTION.
    Json questions =
        text_list(member(blueprint_, "research_questions"), MAX_QUESTIONS, std::numeric_limits<size_t>::max());
    Json& overview = courses_.front().record;
    Json plan = plan_note(name, questions, statement);
    // materials() has already added the first course's guide note, so the plan is inserted at the
    // front to be read before it.
    overview["notes"].insert(overview["notes"].begin(), std::move(plan));

    Json courses = Json::array();
    // Moving leaves empty records in courses_ but does not shorten it, so course_count() still
    // gives the right number afterwards.
    for (BuiltCourse& course : courses_) courses.push_back(std::move(course.record));
    project["courses"] = std::move(courses);
    project["papers"] = papers_;
    Json task = Json::object();
    task["id"] = new_id();
    task["title"] = "AI 项目研究主线";
    // The research task asks the first question, else the brief's purpose, else the project name,
    // so it has a text even when the blueprint lists no questions.
    std::string question = questions.empty() ? std::string() : questions[0].get<std::string>();
    if (question.empty()) question = text_of(brief_, "purpose");
    if (question.empty()) question = name;
    task["question"] = text::cut(text::trim(question), MAX_QUESTION);
    task["status"] = "active";
    // Read from the project, not from courses_, whose records were moved out above.
    task["course_id"] = project["courses"][0]["id"];
    task["paper_refs"] = paper_refs;
    task["evidence_ids"] = Json::array();
    task["outputs"] = Json::array();
    task["next_action"] = "优先阅读匹配度最高的论文并保存证据";
    task["ai_generated"] = true;
    task["created_at"] = now_;
    task["updated_at"] = now_;
    project["research_tasks"] = Json::array({std::move(task)});
    project["evidence"] = Json::array();
    project["ai_blueprint"] = blueprint_;
    project["learning_statement"] = statement;
    project["paper_access_queue"] = std::move(queue);
    project["orchestration_status"] = "completed";
    return project;
  }

  // The first papers, for the research task's references.
  Json leading_papers() const {
    // Takes papers in the order they were given, not by match score, and copies whole records; the
    // caller reduces them with _clean_paper_refs().
    Json first = Json::array();
    for (size_t i = 0; i < papers_.size() && i < MAX_PAPER_REFS; ++i) first.push_back(papers_[i]);
    return first;
  }

  size_t paper_count() const { return papers_.size(); }
  size_t course_count() const { return courses_.size(); }
  size_t task_count() const { return task_count_; }
  size_t flashcard_count() const { return flashcard_count_; }

 private:
  void add_course(const std::string& name, const std::string& objective, const std::string& priority, Json topics) {
    Json course = Json::object();
    course["id"] = new_id();
    course["name"] = name;
    course["created_at"] = now_;
    course["updated_at"] = now_;
    // Each list exists from the start, so later steps can append to it, insert at its beginning or
    // ask for its size without first checking for it.
    for (const char* key : {"files", "notes", "mind_map", "flashcards", "tasks", "glossary"})
      course[key] = Json::array();
    course["ai_generated"] = true;
    course["objective"] = objective;
    course["priority"] = priority;
    course["topics"] = std::move(topics);
    courses_.push_back({std::move(course), text::casefold(name)});
  }

  // The course with the name ignoring case; no match, an empty name included, is the first.
  BuiltCourse& course_named(const std::string& name) {
    // The returned reference points into courses_ and is valid only until a course is added.
    // front() needs at least one course, which courses() guarantees.
    std::string folded = text::casefold(name);
    if (!folded.empty()) {
      for (BuiltCourse& course : courses_) {
        if (course.folded_name == folded) return course;
      }
    }
    return courses_.front();
  }

  // Writes the plan as Markdown. The title and summary are always there; questions, learning
  // statement and milestones get a heading only when there is something given for them, and the
  // warning appears only along with a statement.
  Json plan_note(const std::string& name, const Json& questions, const Json& statement) const {
    std::vector<std::string> lines = {"# " + name, "", text_or(blueprint_, "summary", "项目 AI 规划草案")};
    if (!questions.empty()) {
      lines.insert(lines.end(), {"", "## 核心研究问题"});
      for (const Json& question : questions) lines.push_back("- " + question.get<std::string>());
    }
    std::string said = text_of(statement, "statement");
    if (!said.empty()) {
      lines.insert(lines.end(), {"", "## AI 学习声明", said});
      std::string warning = text_of(statement, "warning");
      if (!warning.empty()) lines.insert(lines.end(), {"", "> 证据范围：" + warning});
    }
    const Json& milestones = member(blueprint_, "milestones");
    if (milestones.is_array() && !milestones.empty()) {
      lines.insert(lines.end(), {"", "## 里程碑"});
      for (const Json* milestone : first_objects(milestones, MAX_MILESTONES)) {
        std::string due = text_of(*milestone, "due_date");
        // With title "Draft", due date "2025-05-01" and deliverable "Outline" the line reads "-
        // Draft（2025-05-01）：Outline"; without a due date the brackets are left out too.
        lines.push_back("- " + text_or(*milestone, "title", "未命名里程碑") + (due.empty() ? "" : "（" + due + "）") +
                        "：" + text_of(*milestone, "deliverable"));
      }
    }
    Json source = Json::object();
    source["kind"] = "ai_project_blueprint";
    source["scope"] = "plan";
    return new_note("AI 项目总纲与执行计划", text::trim(join_lines(lines)), std::move(source),
                    tags({"AI生成", "项目总纲"}), now_);
  }

  // A card names its paper by the record's id, key or DOI, or by the paper identity key the
  // wizard gave its inputs as ids.
  const Json* linked_paper(const std::vector<size_t>& linked, const std::string& wanted) const {
    // A blank id must match nothing: papers without a DOI or identity hold empty texts, and a
    // blank would otherwise match the first of them. Only this course's papers are searched, so a
    // card naming another course's paper stays unlinked.
    if (wanted.empty()) return nullptr;
    for (size_t index : linked) {
      const Json& record = papers_[index];
      if (text_of(record, "id") == wanted || text_of(record, "key") == wanted || text_of(record, "doi") == wanted ||
          identities_[index] == wanted)
        return &record;
    }
    return nullptr;
  }

  // Writes one guide note for the course, then its cards. The papers linked to the course are
  // collected first, because the note lists them with their scores and the cards may cite them.
  void guide(BuiltCourse& built, const Json& material) {
    Json& course = built.record;
    const std::string course_id = course["id"].get<std::string>();
    const std::string name = course["name"].get<std::string>();
    std::vector<size_t> linked;
    for (size_t i = 0; i < papers_.size(); ++i) {
      if (papers_[i]["course_id"] == course_id) linked.push_back(i);
    }

    std::string objective = course["objective"].get<std::string>();
    std::string body = text_of(material, "note_body");
    // Without a note body from the wizard, the course objective stands in, or a "to be added" text
    // when that is blank too.
    if (body.empty()) body = "课程目标：" + (objective.empty() ? std::string("待补充") : objective);
    std::vector<std::string> lines = {"# " + name, "", body};
    if (!course["topics"].empty()) {
      lines.insert(lines.end(), {"", "## 建议先掌握"});
      for (const Json& topic : course["topics"]) lines.push_back("- " + topic.get<std::string>());
    }
    Json paper_ids = Json::array();
    if (!linked.empty()) {
      lines.insert(lines.end(), {"", "## 已关联论文"});
      for (size_t index : linked) {
        const Json& paper = papers_[index];
        lines.push_back("- " + paper["title"].get<std::string>() + "（匹配度 " +
                        std::to_string(paper["match_score"].get<int>()) + "%）");
        paper_ids.push_back(paper["id"]);
      }
    }
    Json source = Json::object();
    source["kind"] = "ai_project";
    source["scope"] = "plan";
    source["paper_ids"] = std::move(paper_ids);
    // The temporary string behind c_str() lives until the end of this statement, and text_or()
    // returns its own copy, so the fallback title is not left dangling.
    std::string title = text::cut(text_or(material, "note_title", (name + " · AI 学习指引").c_str()), MAX_NOTE_TITLE);
    course["notes"].push_back(new_note(title, join_lines(lines), std::move(source),
                                       tags({"AI生成", "优先级:" + course["priority"].get<std::string>()}), now_));

    Json& cards = course["flashcards"];
    const Json& given = member(material, "cards");
    if (given.is_array()) {
      for (const Json& card : given) {
        if (cards.size() >= WorkspaceStore::MAX_BLUEPRINT_CARDS) break;
        if (!card.is_object()) continue;
        std::string front = text_of(card, "front");
        std::string back = text_of(card, "back");
        // A card needs both sides. Skipped cards don't count towards the limit, which is checked
        // against the cards already stored.
        if (front.empty() || back.empty()) continue;
        std::string wanted = text_of(card, "source_paper_id");
        const Json* paper = linked_paper(linked, wanted);
        Json source_of = Json::object();
        source_of["kind"] = "ai_project_material";
        // When no linked paper matches, the id is kept as the wizard gave it and the title is left
        // empty, so the card still records what it claimed as its source.
        source_of["paper_id"] = paper ? (*paper)["id"] : Json(wanted);
        source_of["paper_title"] = paper ? (*paper)["title"] : Json("");
        source_of["scope"] = text_or(card, "source_scope", "abstract_only");
        cards.push_back(new_card(text::cut(front, MAX_CARD_FRONT), text::cut(back, MAX_CARD_BACK), std::move(source_of),
                                 today_, now_));
      }
    }
    // Reached when the materials gave no usable card. Each topic then becomes a question whose
    // back says that no paper supports it yet; a course without topics ends up with no cards.
    if (cards.empty()) {
      for (const Json& topic : course["topics"]) {
        if (cards.size() >= MAX_TOPIC_CARDS) break;
        Json source_of = Json::object();
        source_of["kind"] = "ai_project_plan";
        source_of["topic"] = topic;
        source_of["scope"] = "abstract_only";
        cards.push_back(new_card("“" + topic.get<std::string>() + "”在本项目中需要解决什么问题？", TOPIC_CARD_BACK,
                                 std::move(source_of), today_, now_));
      }
    }
    flashcard_count_ += cards.size();
  }

  const Json& blueprint_;
  const Json& brief_;
  const WorkspaceStore::PaperIdentity& identity_;
  const std::string now_;
  const std::string today_;
  std::vector<BuiltCourse> courses_;
  Json papers_ = Json::array();
  // The identity key of the input each paper record was made from, by record position.
  std::vector<std::string> identities_;
  size_t task_count_ = 0;
  size_t flashcard_count_ = 0;
};

}  // namespace

// Builds and stores the project and returns its id, name and record counts. A brief, statement or
// materials value that is not an object is treated as empty; only the blueprint itself must be an
// object.
Json WorkspaceStore::apply_ai_project_blueprint(const Json& blueprint, const Json& brief_value, const Json& papers,
                                                const Json& access_queue, const Json& statement_value,
                                                const Json& materials, const PaperIdentity& identity) {
  if (!blueprint.is_object()) throw ValidationError("项目草案无效");
  // A named object, not a temporary, because brief and statement may refer to it, and the builder
  // keeps a reference to the brief until build() has run.
  const Json nothing = Json::object();
  const Json& brief = brief_value.is_object() ? brief_value : nothing;
  const Json& statement = statement_value.is_object() ? statement_value : nothing;
  std::string base_name = _clean_name(text_or(blueprint, "title", "AI 学习项目"), "请输入项目名称");

  // Everything but the name is made before the lock: it reads nothing stored, and the
  // document is then held only for the name check and the one write.
  Json queue = Json::array();
  // The items are copied because papers() writes paper ids into them, while the caller's queue is
  // const.
  for (const Json* item : first_objects(access_queue, MAX_BLUEPRINT_QUEUE)) queue.push_back(*item);
  ProjectBuilder builder(blueprint, brief, identity);
  builder.courses([](const Json& value, const std::string& message) { return _clean_name(value, message); });
  builder.papers(papers, queue);
  builder.materials(materials.is_object() ? materials : nothing);
  builder.tasks();
  Json paper_refs = _clean_paper_refs(builder.leading_papers());
  // Taken now because the queue is moved into the project before the summary is filled in.
  const size_t queue_count = queue.size();

  Json summary = Json::object();
  _change([&](Json& doc) {
    std::string name = base_name;
    std::string folded = text::casefold(name);
    for (const Json& project : doc) {
      // The comparison ignores case: if "optics" is stored, a new "Optics" becomes, say, "Optics
      // 2025-03-07 0930". One clash is enough to add the suffix, so the loop stops there.
      if (project.is_object() && text::casefold(_field_text(project, "name")) == folded) {
        name = base_name + " " + local_minute();
        break;
      }
    }
    Json project = builder.build(name, statement, std::move(queue), paper_refs);
    // The id is read before the project is moved into the document below.
    summary["project_id"] = project["id"];
    summary["project_name"] = name;
    summary["paper_count"] = builder.paper_count();
    summary["course_count"] = builder.course_count();
    summary["access_queue_count"] = queue_count;
    summary["task_count"] = builder.task_count();
    summary["flashcard_count"] = builder.flashcard_count();
    doc.push_back(std::move(project));
  });
  return summary;
}

}  // namespace mirandel::workspace
