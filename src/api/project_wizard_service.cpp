/*
 * Runs the AI project wizard as background jobs. Each start method checks its input, registers a
 * job record and launches a detached thread; the thread reports progress into that record, and the
 * page polls it by job id. An execution searches papers, ranks them, looks up open access, has
 * notes, cards and a statement generated, writes the project to the workspace and saves a history
 * entry. The job records, their lock and the tools sit in one shared state that the service and
 * the job threads own together. Cancelling only sets a flag, which a job reads at a few fixed
 * points.
 */
#include "api/project_wizard_service.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/error_messages.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "search/match_scoring.h"
#include "search/paper_record.h"
#include "search/paper_urls.h"

namespace mirandel::api {

namespace {

// Linux limits a thread name to 15 characters and refuses a longer one, leaving the thread's name
// as it was; this one has 14.
constexpr const char* JOB_THREAD_NAME = "ai-project-job";
constexpr const char* JOB_MISSING = "找不到该 AI 项目任务";
constexpr const char* EXECUTION_CANCELLED = "项目执行已取消，尚未写入学习空间";

// Counts the plan entries looked at, so an entry skipped for its blank query still uses up one of
// the twelve.
constexpr size_t MAX_PLANS = 12;
constexpr size_t MAX_COURSES = 10;

// "Empty" as the page's form means it: null, "", 0, false, an empty list or object.
bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_boolean()) return !value.get<bool>();
  // Reading as a double covers whole numbers and reals alike. A text such as "0" is not empty
  // here; callers that treat it as zero test again after converting it.
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

// Gives a copy, and null both for a missing key and for a value that is not an object. Callers can
// therefore read through AI answers of unknown shape without checking each level first.
Json member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? Json() : *found;
}

std::string text_of(const Json& object, const char* key) { return json_text(member(object, key)); }

// A real from a number or a numeric text; nothing for anything else.
std::optional<double> real_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string digits = text::trim(value.get_ref<const std::string&>());
  if (digits.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno only on an error, so a value left from an earlier call has to be cleared for
  // the ERANGE test to mean anything.
  errno = 0;
  const double number = std::strtod(digits.c_str(), &end);
  // The whole text must be consumed, so "5h" is refused while "5.5" gives 5.5. strtod also reads
  // "inf" and "nan", which the finite test turns away.
  if (end != digits.c_str() + digits.size() || errno == ERANGE || !std::isfinite(number)) return std::nullopt;
  return number;
}

// A whole number from a number (cut towards zero) or a text of digits; nothing otherwise.
std::optional<long long> integer_of(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) {
    const double number = value.get<double>();
    // The bound keeps the cast below defined, because converting a double outside the range of
    // long long is undefined behaviour. Within it, 4.9 becomes 4 and -4.9 becomes -4.
    if (!std::isfinite(number) || std::fabs(number) > 1e15) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string digits = text::trim(value.get_ref<const std::string&>());
  size_t start = (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
  // A sign alone is no number. Fifteen characters, sign included, stay far below the limit of long
  // long, so stoll cannot overflow.
  if (start == digits.size() || digits.size() > 15) return std::nullopt;
  for (size_t i = start; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
  }
  return std::stoll(digits);
}

// A count from the blueprint: `fallback` when empty, clamped; nothing when it is not a number.
std::optional<int> count_of(const Json& value, int fallback, int low, int high) {
  if (is_empty_value(value)) return fallback;
  std::optional<long long> number = integer_of(value);
  if (!number) return std::nullopt;
  // Catches zeros that is_empty_value lets through, such as the text "0" or 0.5 cut to 0. With
  // fallback 12 and range 4 to 30, "0" gives 12, 2 gives 4, 99 gives 30 and "many" gives nothing.
  if (*number == 0) return fallback;
  return static_cast<int>(std::clamp<long long>(*number, low, high));
}

// `each` limits the characters of an entry and `most` the number of entries kept. Blank entries
// are dropped and do not count towards `most`; a value that is not an array gives an empty list.
// `collapse_inner` chooses collapsing the text over trimming only its ends.
Json text_list(const Json& value, size_t each, size_t most, bool collapse_inner) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const Json& entry : value) {
    if (out.size() >= most) break;
    std::string item = json_text(entry);
    item = text::cut(collapse_inner ? text::collapse(item) : text::trim(item), each);
    if (!text::trim(item).empty()) out.push_back(item);
  }
  return out;
}

std::string join(const Json& texts, const std::string& separator) {
  std::string out;
  for (const Json& entry : texts) {
    if (!out.empty()) out += separator;
    out += json_text(entry);
  }
  return out;
}

// The job's failure text: our own errors carry the user's sentence (file errors are worded from
// what failed); anything else gets the step's default text.
std::string failure_text(const std::exception& error, const std::string& fallback) {
  std::string message;
  if (dynamic_cast<const IoError*>(&error)) {
    message = user_message(error);
  } else if (dynamic_cast<const Error*>(&error)) {
    message = error.what();
  }
  return message.empty() ? fallback : message;
}

}  // namespace

// The lock is held during the lookup itself, so lookups from several jobs run one at a time. After
// close the answer is an empty object, which an execution treats as no open version found.
Json OaLookupGate::check(const std::string& doi) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!lookup_) return Json::object();
  return lookup_(doi);
}

// Waits for a lookup in progress, since check holds the same lock. Once this returns, no lookup is
// running and none will start, so whatever the lookup function refers to may be destroyed.
void OaLookupGate::close() {
  std::lock_guard<std::mutex> guard(mutex_);
  lookup_ = nullptr;
}

// Everything a job uses; each job's thread holds it, so a job may outlive the service.
struct ProjectWizardService::Shared {
  // Set once in the service's constructor, before a job thread can exist, and read by the threads
  // without jobs_lock.
  Tools tools;
  std::recursive_mutex jobs_lock;
  // Guarded by jobs_lock. A record stays here after its job has ended, so the page can still fetch
  // the final status and result.
  std::map<std::string, Json> jobs;

  // Merges the given keys into the record and leaves the others alone; this is why a
  // cancel_requested set by the page survives the job's progress reports. An unknown id is
  // ignored, so the record has to exist before its job reports anything.
  void update(const std::string& id, const Json& changes) {
    std::lock_guard<std::recursive_mutex> guard(jobs_lock);
    auto found = jobs.find(id);
    if (found == jobs.end()) return;
    for (auto it = changes.begin(); it != changes.end(); ++it) found->second[it.key()] = it.value();
    found->second["updated_at"] = now_iso();
  }
  void update(const std::string& id, const std::string& status, int progress, const std::string& stage,
              const std::string& message) {
    update(id, Json{{"status", status}, {"progress", progress}, {"stage", stage}, {"message", message}});
  }
  // Progress and message only, the stage as it stands.
  void advance(const std::string& id, int progress, const std::string& message) {
    update(id, Json{{"progress", progress}, {"message", message}});
  }
  // Cancelling is cooperative: this reads the flag that cancel_ai_project_job sets, and a job
  // stops only where it asks. An unknown id counts as not cancelled.
  bool cancelled(const std::string& id) {
    std::lock_guard<std::recursive_mutex> guard(jobs_lock);
    auto found = jobs.find(id);
    return found != jobs.end() && found->second.value("cancel_requested", false);
  }
  // The same text goes to `message` and `error`, and progress falls back to 0. The record keeps
  // the stage given here, which names the failed operation.
  void fail(const std::string& id, const std::string& stage, const std::string& text) {
    update(id, Json{{"status", "failed"}, {"progress", 0}, {"stage", stage}, {"message", text}, {"error", text}});
  }
  // Status and result change under one lock, so a poll that sees "completed" also finds the
  // result.
  void complete(const std::string& id, const std::string& stage, const std::string& message, Json result) {
    update(id, Json{{"status", "completed"},
                    {"progress", 100},
                    {"stage", stage},
                    {"message", message},
                    {"result", std::move(result)}});
  }
  void wait_for_backend() {
    if (tools.wait_for_backend) tools.wait_for_backend();
  }
};

namespace {

using Shared = ProjectWizardService::Shared;

// The AI answer's `data`, which must be an object.
Json data_object(const Json& reply, const char* refusal) {
  Json data = member(reply, "data");
  // In a blueprint or revision job the thrown refusal ends up as the job's failure text; in an
  // execution it is caught close by and leads to the local replacement.
  if (!data.is_object()) throw Error(refusal);
  return data;
}

// Everything runs inside the try because an exception leaving a thread's function would end the
// whole program. The caught error becomes the job's failed state, which the page sees at its next
// poll.
void run_blueprint(Shared& shared, const std::string& id, const Json& brief) {
  try {
    shared.update(id, "planning", 12, "理解项目需求", "AI 正在理解项目目标…");
    shared.wait_for_backend();
    // Asked after the wait, which may take a while, and before the request. A request already
    // under way is not interrupted, and a cancellation that arrives during it is not looked at
    // again.
    if (shared.cancelled(id)) {
      shared.update(id, "cancelled", 0, "已取消", "项目草案生成已取消");
      return;
    }
    Json blueprint = data_object(shared.tools.backend->create_project_blueprint(brief), "AI 没有返回有效的项目草案");
    // The cleaned brief goes back together with the blueprint, because starting an execution takes
    // both.
    shared.complete(id, "草案已生成", "项目草案已生成，请检查并修改", Json{{"brief", brief}, {"blueprint", blueprint}});
  } catch (const std::exception& error) {
    shared.fail(id, "生成失败", failure_text(error, "项目草案生成失败"));
  }
}

// Like run_blueprint, turns exceptions into the job's failed state. The result carries the reason
// beside the revised blueprint, so the page can show what the change answers.
void run_revision(Shared& shared, const std::string& id, const Json& blueprint, const std::string& reason) {
  try {
    shared.update(id, "planning", 20, "分析修改意见", "AI 正在分析你的修改理由…");
    shared.wait_for_backend();
    Json revised =
        data_object(shared.tools.backend->revise_project_blueprint(blueprint, reason), "AI 没有返回有效的修订草案");
    shared.complete(id, "修订已生成", "新的项目草案已生成，请确认变更",
                    Json{{"blueprint", revised}, {"reason", reason}});
  } catch (const std::exception& error) {
    shared.fail(id, "修订失败", failure_text(error, "项目草案修订失败"));
  }
}

struct SearchPlan {
  std::string query;
  // Copied into each paper this plan finds, where the local materials use it to match papers to
  // courses. It may be empty.
  std::string course_name;
};

// Only a truly empty text is passed over; one made of spaces counts as found. When all are empty
// the answer is empty too.
std::string first_text(std::initializer_list<std::string> candidates) {
  for (const std::string& candidate : candidates) {
    if (!candidate.empty()) return candidate;
  }
  return "";
}

// The steps are ordered so that the workspace stays untouched until everything to store is ready:
// a cancellation or failure before the store call leaves no partial project. Failed searches and
// failed AI requests do not end the job; the former are skipped and the latter replaced by local
// texts.
void run_execution(Shared& shared, const std::string& id, const Json& blueprint, const Json& brief) {
  try {
    // 1. The plans and the paper target.
    std::vector<SearchPlan> plans;
    Json plan_entries = member(blueprint, "search_plan");
    if (plan_entries.is_array()) {
      for (size_t i = 0; i < plan_entries.size() && i < MAX_PLANS; ++i) {
        const Json& entry = plan_entries[i];
        if (!entry.is_object() || text::trim(text_of(entry, "query")).empty()) continue;
        plans.push_back({text_of(entry, "query"), text_of(entry, "course_name")});
      }
    }
    Json material_plan = member(blueprint, "material_plan");
    if (!material_plan.is_object()) material_plan = Json::object();
    // A target that cannot be read as a number quietly becomes 12, unlike the card count further
    // down, which fails the job.
    const int target = count_of(member(material_plan, "paper_target"), 12, 4, 30).value_or(12);
    const std::string purpose = text_of(brief, "purpose");
    const std::string project_name = text_of(brief, "project_name");
    // Guarantees at least one plan, which the divisions by plan_count below rely on.
    if (plans.empty()) plans.push_back({first_text({purpose, project_name}), ""});
    const int plan_count = static_cast<int>(plans.size());

    // 2-4. The searches, one after another, each result taken once.
    shared.update(id, "searching", 10, "执行论文检索", "正在执行 " + std::to_string(plan_count) + " 组检索式…");
    // Asks for about twice the target over all plans, rounded up per plan, to leave room for
    // duplicates and ranking. With target 12, three plans ask for (24 + 2) / 3 = 8 each; one plan
    // would ask for 24 and gets 15; twelve plans would ask for 2 and get 4.
    const int per_query = std::clamp((2 * target + plan_count - 1) / plan_count, 4, 15);
    // Shared by all plans, so a paper found by two of them is kept once, with the course name and
    // score from the plan that found it first.
    std::set<std::string> seen;
    std::vector<Json> candidates;
    for (int i = 1; i <= plan_count; ++i) {
      if (shared.cancelled(id)) {
        shared.update(id, "cancelled", 0, "已取消", EXECUTION_CANCELLED);
        return;
      }
      const SearchPlan& plan = plans[static_cast<size_t>(i - 1)];
      const std::string query = text::collapse(plan.query);
      std::shared_ptr<const search::SearchOutcome> outcome;
      try {
        outcome = shared.tools.search->search(query, per_query, "relevance", "auto");
      } catch (const std::exception& error) {
        // A failed search is only logged. Its outcome stays null, the progress still advances and
        // the next plan runs, so the job can go on with few papers or none.
        log::warning("project wizard: the search for " + log::field(query) + " failed: " + error.what());
      }
      if (outcome) {
        const std::string score_query = first_text({purpose, project_name, query});
        Json goals = member(brief, "goals");
        // Without goals in the brief, the query itself serves as the core term.
        Json core_terms = goals.is_array() && !goals.empty() ? goals : Json::array({query});
        Json expanded = Json::array({query});
        for (const Json& result : outcome->results) {
          if (!result.is_object()) continue;
          const std::string key = search::paper_identity(result);
          if (!seen.insert(key).second) continue;
          // Copied because the outcome is shared and const, while the paper gains a course name
          // and score fields.
          Json paper = result;
          paper["course_name"] = text::trim(plan.course_name);
          Json score = search::score_paper_match(score_query, paper, core_terms, expanded);
          // The score's fields replace fields of the same name that the search result already had.
          for (auto it = score.begin(); it != score.end(); ++it) paper[it.key()] = it.value();
          Json reasons = member(score, "match_reasons");
          paper["match_reason"] = reasons.is_array() && !reasons.empty() ? join(reasons, "；") : "检索式命中";
          candidates.push_back(std::move(paper));
        }
      }
      // Moves progress from 12 to 45; multiplying before dividing keeps the integer steps even.
      // Three plans give 23, 34 and 45.
      shared.advance(id, 12 + 33 * i / plan_count,
                     "已完成第 " + std::to_string(i) + "/" + std::to_string(plan_count) + " 组检索，已发现 " +
                         std::to_string(candidates.size()) + " 篇候选论文");
    }

    // 5. The best `target` papers, search order among equal scores.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Json& a, const Json& b) {
      // Higher scores first, and a paper without a score counts as 0. The strict comparison is
      // what the sort requires, and it lets equal scores keep their order.
      return a.value("match_score", 0.0) > b.value("match_score", 0.0);
    });
    if (candidates.size() > static_cast<size_t>(target)) candidates.resize(static_cast<size_t>(target));
    Json papers = Json::array();
    for (Json& paper : candidates) papers.push_back(std::move(paper));

    // 6-7. Open access, one paper after another.
    shared.update(id, "checking_access", 52, "检查论文可访问性", "正在检查开放版本和来源链接…");
    Json queue = Json::array();
    const int selected = static_cast<int>(papers.size());
    for (int i = 1; i <= selected; ++i) {
      Json& paper = papers[static_cast<size_t>(i - 1)];
      const std::string doi = text::trim(text_of(paper, "doi"));
      Json status = Json::object();
      // Without a DOI or a gate the status stays an empty object, and the paper takes the branch
      // for papers the user has to check.
      if (!doi.empty() && shared.tools.open_access) status = shared.tools.open_access->check(doi);
      const std::string pdf_url = text_of(status, "pdf_url");
      // Both are required: a paper reported as open but with no link that is_safe_fulltext_url
      // accepts joins the queue as well.
      if (json_truthy(member(status, "is_oa")) && search::is_safe_fulltext_url(pdf_url)) {
        paper["access_status"] = "open_access";
        paper["oa_url"] = pdf_url;
      } else {
        paper["access_status"] = "needs_user_check";
        // The key is the same identity the store call below is given for papers, so a queue entry
        // can be matched to its paper.
        queue.push_back(Json{{"paper_key", search::paper_identity(paper)},
                             {"title", text::cut(text_of(paper, "title"), 500)},
                             {"doi", text::cut(text_of(paper, "doi"), 300)},
                             {"detail_url", text::cut(text_of(paper, "detail_url"), 800)},
                             {"reason", "暂未发现无需登录的开放版本，请打开来源页面确认访问权限"},
                             {"status", "waiting"}});
      }
      // Moves progress from 52 to 70. Four papers give 56, 61, 65 and 70.
      shared.advance(id, 52 + 18 * i / std::max(1, selected),
                     "已检查 " + std::to_string(i) + "/" + std::to_string(selected) + " 篇论文");
    }

    // 8. The last point at which the job stops on request.
    if (shared.cancelled(id)) {
      // Nothing has been written to the workspace yet, as the message says. A cancellation after
      // this point does not stop the job, which then runs to its end.
      shared.update(id, "cancelled", 0, "已取消", EXECUTION_CANCELLED);
      return;
    }

    // 9-13. Materials and statement, each with its local fallback.
    shared.update(id, "generating", 74, "生成课程与学习材料", "正在根据论文摘要生成课程笔记和主动回忆闪卡…");
    // Copies with an added `id` for the AI requests only; the papers that are stored and kept in
    // the history do not get this member.
    Json paper_inputs = Json::array();
    for (const Json& paper : papers) {
      Json input = paper;
      input["id"] = search::paper_identity(paper);
      paper_inputs.push_back(std::move(input));
    }
    std::optional<int> cards = count_of(member(material_plan, "flashcards_per_course"), 6, 3, 15);
    // Thrown outside the inner try blocks, so it reaches the outer catch and ends the job instead
    // of selecting the local materials.
    if (!cards) throw ValidationError("每门课程的闪卡数量不是有效数字");
    Json courses = member(blueprint, "courses");
    Json materials;
    try {
      // The wait, the request and the check of the reply share one try, so a failure in any of
      // them selects the local materials.
      shared.wait_for_backend();
      materials = data_object(shared.tools.backend->generate_project_materials(
                                  purpose.empty() ? project_name : purpose,
                                  courses.is_array() ? courses : Json::array(), paper_inputs, *cards),
                              "AI 没有返回有效的课程材料");
    } catch (const std::exception& error) {
      log::warning(std::string("project wizard: local course materials instead of the AI service's: ") + error.what());
      materials = ProjectWizardService::local_project_materials(blueprint, papers, *cards);
    }
    // Names no status, so the record stays "generating" while its stage and message move on.
    shared.update(id,
                  Json{{"progress", 84}, {"stage", "生成学习声明"}, {"message", "正在整理你的学习路线和下一步行动…"}});
    Json statement;
    try {
      shared.wait_for_backend();
      statement = data_object(shared.tools.backend->generate_learning_statement(brief, blueprint, paper_inputs),
                              "AI 没有返回有效的学习声明");
    } catch (const std::exception& error) {
      log::warning(std::string("project wizard: a local learning statement instead of the AI service's: ") +
                   error.what());
      statement = ProjectWizardService::local_learning_statement(brief, blueprint, papers);
    }

    // 14-15. One workspace write; the queue as the new project stores it.
    workspace::WorkspaceStore& store = shared.tools.envelope->store();
    Json summary = store.apply_ai_project_blueprint(blueprint, brief, papers, queue, statement, materials,
                                                    [](const Json& paper) { return search::paper_identity(paper); });
    // Read back after the write, so that the page and the history get the queue as the store keeps
    // it rather than the list built above. If the project or its queue is not found, the queue is
    // an empty list.
    Json projects = store.get_all();
    Json stored_queue = Json::array();
    const std::string project_id = text_of(summary, "project_id");
    for (const Json& project : projects) {
      if (project.is_object() && text_of(project, "id") == project_id) {
        Json found = member(project, "paper_access_queue");
        if (found.is_array()) stored_queue = found;
        break;
      }
    }

    // 16-17. The run history, then the answer.
    const std::string title = first_text({text_of(summary, "project_name"), text_of(blueprint, "title"), project_name});
    // Saved after the workspace write because the entry includes the store's summary and stored
    // queue.
    Json entry = shared.tools.history->save(Json{{"title", title},
                                                 {"brief", brief},
                                                 {"blueprint", blueprint},
                                                 {"statement", statement},
                                                 {"summary", summary},
                                                 {"papers", papers},
                                                 {"access_queue", stored_queue}});
    const std::string message = "已创建「" + text_of(summary, "project_name") + "」，包含 " +
                                json_text(member(summary, "paper_count")) + " 篇论文";
    // The last step, so a poll that sees "completed" finds the project written and the history
    // entry saved, with its id in the result.
    shared.complete(id, "项目已创建", message,
                    Json{{"summary", summary},
                         {"projects", public_projects(projects)},
                         {"access_queue", stored_queue},
                         {"statement", statement},
                         {"history_id", text_of(entry, "id")}});
  } catch (const std::exception& error) {
    shared.fail(id, "执行失败", failure_text(error, "项目执行失败"));
  }
}

}  // namespace

ProjectWizardService::ProjectWizardService(Tools tools) : shared_(std::make_shared<Shared>()) {
  shared_->tools = std::move(tools);
}

// Builds the brief that the jobs use from the page's form. Only a payload that is not an object or
// a blank project name is refused, with a ValidationError; other fields are cut to a length or
// given a default. Texts are collapsed or trimmed before cutting, so surplus spaces do not use up
// the limit.
Json ProjectWizardService::project_brief(const Json& payload) {
  if (!payload.is_object()) throw ValidationError("项目需求无效");
  Json brief = Json::object();
  const std::string name = text::cut(text::collapse(text_of(payload, "project_name")), 160);
  if (name.empty()) throw ValidationError("请输入项目名称");
  brief["project_name"] = name;
  brief["purpose"] = text::cut(text::collapse(text_of(payload, "purpose")), 2000);
  brief["start_date"] = text::cut(text::trim(text_of(payload, "start_date")), 20);
  brief["end_date"] = text::cut(text::trim(text_of(payload, "end_date")), 20);
  brief["goals"] = text_list(member(payload, "goals"), 500, 12, true);
  Json hours = member(payload, "weekly_hours");
  double weekly_hours = 5.0;
  if (!is_empty_value(hours)) weekly_hours = real_of(hours).value_or(5.0);
  // Handles a zero that came as text, since "0" is not an empty value. Missing, "0" and "abc" all
  // give 5, while 0.2 is raised to 0.5 and 200 lowered to 80.
  if (weekly_hours == 0.0) weekly_hours = 5.0;
  brief["weekly_hours"] = std::clamp(weekly_hours, 0.5, 80.0);
  Json output = member(payload, "expected_output");
  brief["expected_output"] = text::cut(text::trim(is_empty_value(output) ? "研究报告" : json_text(output)), 120);
  brief["audience"] = text::cut(text::trim(text_of(payload, "audience")), 500);
  Json languages = member(payload, "languages");
  brief["languages"] =
      is_empty_value(languages) ? Json::array({"中文", "English"}) : text_list(languages, 30, 6, false);
  brief["constraints"] = text::cut(text::trim(text_of(payload, "constraints")), 1500);
  Json scale = member(payload, "scale");
  brief["scale"] = text::cut(text::trim(is_empty_value(scale) ? "standard" : json_text(scale)), 20);
  return brief;
}

// Stands in for the AI service's course materials, using only the blueprint and the papers' titles
// and abstracts. A course takes the papers found for it, else those at its own position, else the
// first two. Each paper used gives one card, and `source_scope` marks the content as resting on
// abstracts alone.
Json ProjectWizardService::local_project_materials(const Json& blueprint, const Json& papers, int cards_per_course) {
  Json courses = member(blueprint, "courses");
  Json selected = papers.is_array() ? papers : Json::array();
  Json materials = Json::array();
  if (courses.is_array()) {
    // Counts from 1 because the number appears in the default course name and picks papers by
    // position below. A skipped entry still uses its number.
    for (size_t i = 1; i <= courses.size() && i <= MAX_COURSES; ++i) {
      const Json& course = courses[i - 1];
      if (!course.is_object()) continue;
      std::string name = text::trim(text_of(course, "name"));
      if (name.empty()) name = "课程 " + std::to_string(i);
      const std::string folded = text::casefold(name);
      Json own = Json::array();
      for (const Json& paper : selected) {
        // Both names are trimmed and case-folded, so "Immunology " on a paper matches a course
        // named "immunology".
        if (text::casefold(text::trim(text_of(paper, "course_name"))) == folded) own.push_back(paper);
      }
      if (own.empty()) {
        // Takes the papers at the course's own position and the next, so that neighbouring courses
        // do not all start from the same paper. Course 2 gets papers 2 and 3; with only two papers
        // in all, course 3 finds none and falls to the next step.
        for (size_t at = i; at <= i + 1 && at <= selected.size(); ++at) own.push_back(selected[at - 1]);
      }
      if (own.empty()) {
        for (size_t at = 0; at < 2 && at < selected.size(); ++at) own.push_back(selected[at]);
      }
      Json cards = Json::array();
      // One to four papers, whatever the requested count: 6 cards per course still use at most 4
      // papers.
      const size_t card_papers = static_cast<size_t>(std::max(1, std::min(cards_per_course, 4)));
      for (size_t at = 0; at < own.size() && at < card_papers; ++at) {
        const Json& paper = own[at];
        std::string title = text::trim(text_of(paper, "title"));
        if (title.empty()) title = "这篇论文";
        // Decoded to code points because the sentence marks compared below include Chinese ones,
        // which take several bytes each in UTF-8.
        std::u32string abstract = text::decode(text::collapse(text_of(paper, "abstract")));
        std::string sentence;
        std::u32string piece;
        // Closes the current piece and keeps it only if no sentence was found yet and it is not
        // blank. From "!? Fish adapt. They learn." the result is "Fish adapt": the blank pieces
        // before it are passed over and the later sentence is ignored.
        auto take = [&] {
          std::string trimmed = text::trim(text::encode(piece));
          piece.clear();
          if (sentence.empty() && !trimmed.empty()) sentence = trimmed;
        };
        for (char32_t cp : abstract) {
          if (cp == U'。' || cp == U'！' || cp == U'？' || cp == U'.' || cp == U'!' || cp == U'?') {
            take();
          } else {
            piece.push_back(cp);
          }
        }
        // An abstract that does not end in a sentence mark still has its last text in `piece`;
        // this call takes it into account.
        take();
        if (sentence.empty()) sentence = "摘要未提供足够内容";
        // The mark that ended the sentence was dropped while splitting, so the back of the card
        // adds one again.
        cards.push_back(Json{{"front", "《" + title + "》的摘要主要指出了什么问题或结论？"},
                             {"back", "摘要原文线索：" + text::cut(sentence, 520) +
                                          "。\n\n来源范围：论文摘要。请打开原文后再补充方法、样本和限制。"},
                             {"source_paper_id", search::paper_identity(paper)},
                             {"source_scope", "abstract_only"}});
      }
      // Reached only when there are no papers at all, since otherwise the steps above find at
      // least one. The card then rests on the course's first topic, and its empty source id says
      // that no paper supports it.
      if (cards.empty()) {
        Json topics = member(course, "topics");
        std::string topic = topics.is_array() && !topics.empty() ? json_text(topics[0]) : "";
        if (topic.empty()) topic = "本课程核心概念";
        cards.push_back(
            Json{{"front", "“" + topic + "”在本项目中需要解决什么问题？"},
                 {"back",
                  "这是学习计划中的主题，当前没有论文证据。请检索并在阅读后补充定义和来源。\n\n来源范围：学习计划。"},
                 {"source_paper_id", ""},
                 {"source_scope", "abstract_only"}});
      }
      // Matters only for a count below one, because at least one card is made above. The max turns
      // a negative count into 0; without it the iterator would point before the start of the list.
      if (cards.size() > static_cast<size_t>(std::max(0, cards_per_course))) {
        cards.erase(cards.begin() + std::max(0, cards_per_course), cards.end());
      }
      std::string objective = text_of(course, "objective");
      if (objective.empty()) objective = "建立主题知识框架";
      materials.push_back(Json{
          {"course_name", name},
          {"note_title", name + " · 论文依据学习指引"},
          {"note_body", "课程目标：" + objective +
                            "\n\n学习方法：先回答卡片问题，再回到论文摘要核对原文；摘要没有说明的内容保持为未知。"},
          {"cards", std::move(cards)}});
    }
  }
  return Json{{"courses", std::move(materials)}, {"source_scope", "abstract_only"}};
}

// Stands in for the AI service's statement: courses become route steps, tasks next actions and
// acceptance criteria checkpoints, with fixed sentences around them. Actions and checkpoints get
// default entries when the blueprint has none, while the route steps may stay empty.
Json ProjectWizardService::local_learning_statement(const Json& brief, const Json& blueprint, const Json&) {
  Json steps = Json::array();
  Json courses = member(blueprint, "courses");
  if (courses.is_array()) {
    for (size_t i = 1; i <= courses.size() && i <= MAX_COURSES; ++i) {
      const Json& course = courses[i - 1];
      if (!course.is_object()) continue;
      std::string title = text_of(course, "name");
      if (title.empty()) title = "学习阶段 " + std::to_string(i);
      std::string purpose = text_of(course, "objective");
      if (purpose.empty()) purpose = "建立这一阶段的知识基础";
      // `order` is the course's position in the blueprint, so a skipped entry leaves a gap: if the
      // second of three is not an object, the steps are numbered 1 and 3.
      steps.push_back(Json{{"order", i},
                           {"title", text::cut(title, 160)},
                           {"purpose", text::cut(purpose, 500)},
                           {"action", "先阅读匹配度最高的论文摘要，再把关键概念、证据和疑问写入课程笔记。"},
                           {"source_scope", "abstract_only"}});
    }
  }
  Json actions = Json::array();
  Json tasks = member(blueprint, "tasks");
  if (tasks.is_array()) {
    for (size_t i = 0; i < tasks.size() && i < 12; ++i) {
      if (!tasks[i].is_object()) continue;
      actions.push_back(
          text::cut(first_text({text_of(tasks[i], "title"), text_of(tasks[i], "description"), "继续推进项目"}), 600));
    }
  }
  if (actions.empty()) actions.push_back("检查论文检索结果，优先阅读原始关键词命中标题或摘要的论文");
  Json checkpoints = Json::array();
  Json criteria = member(blueprint, "acceptance_criteria");
  if (criteria.is_array()) {
    for (const Json& entry : criteria) {
      // Counts the checkpoints kept, so blank criteria do not use up the eight places; the task
      // loop above instead counts the entries it looks at.
      if (checkpoints.size() >= 8) break;
      std::string item = json_text(entry);
      if (!text::trim(item).empty()) checkpoints.push_back(text::cut(item, 500));
    }
  }
  if (checkpoints.empty())
    checkpoints = Json::array({"完成核心论文初筛", "为主要判断保存来源证据", "形成可继续编辑的项目成果"});
  std::string name =
      text::trim(first_text({text_of(brief, "project_name"), text_of(blueprint, "title"), "这个研究项目"}));
  return Json{
      {"route_steps", std::move(steps)},
      {"next_actions", std::move(actions)},
      {"checkpoints", std::move(checkpoints)},
      {"statement", "你的学习路线围绕“" + name +
                        "”展开：先界定问题和核心概念，再筛选并阅读高匹配论文，随后保存可核对证据，最后综合比较并"
                        "形成成果。当前声明仅基于论文摘要，摘要没有说明的内容不会被推断。"},
      {"source_scope", "abstract_only"},
      {"warning", "仅基于论文摘要；没有提供的全文内容、实验细节和结论不会被推断。"}};
}

// Registers the job and starts its thread, then answers with the id at once; how the work goes
// shows only in the job's record. `body` runs on the new thread and must own what it captures,
// because the caller has returned by then.
Json ProjectWizardService::start_job(const std::string& kind, std::function<void(Shared&, const std::string&)> body) {
  const std::string id = new_id();
  const std::string now = now_iso();
  {
    std::lock_guard<std::recursive_mutex> guard(shared_->jobs_lock);
    // Stored before the thread starts, because updates to an unknown id are dropped. All fields
    // are present from the beginning, so a poll in the queued state already sees the full record.
    shared_->jobs[id] = Json{{"id", id},          {"kind", kind},      {"status", "queued"},
                             {"progress", 0},     {"stage", "准备中"}, {"message", "正在准备 AI 项目任务…"},
                             {"result", nullptr}, {"error", ""},       {"cancel_requested", false},
                             {"created_at", now}, {"updated_at", now}};
  }
  // A detached thread holding the shared state: it never keeps the program from exiting and
  // never reaches a service that is gone (the open-access lookup goes through its gate).
  try {
    // The thread owns the shared state, the id and the body by value, so the reference passed to
    // the body stays valid until the body returns.
    std::thread([shared = shared_, id, body = std::move(body)] {
      pthread_setname_np(pthread_self(), JOB_THREAD_NAME);
      body(*shared, id);
    }).detach();
  } catch (const std::system_error&) {
    // The system could not create a thread. The job still exists and its id is answered as usual,
    // so the page learns of the failure by polling, as it does for other failures.
    shared_->fail(id, "执行失败", "无法启动后台任务");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["job_id"] = id;
  return answer;
}

Json ProjectWizardService::start_ai_project_blueprint(const Json& payload) {
  Json brief;
  try {
    // Checked on the caller's thread, so a bad form is answered directly and no job is created.
    brief = project_brief(payload);
  } catch (const ValidationError& error) {
    return failure(error.what());
  }
  return start_job("blueprint", [brief](Shared& shared, const std::string& id) { run_blueprint(shared, id, brief); });
}

Json ProjectWizardService::revise_ai_project_blueprint(const Json& blueprint, const std::string& reason) {
  // Trimmed before the empty test, so a reason made only of spaces is refused.
  const std::string cleaned = text::cut(text::trim(reason), 2000);
  if (!blueprint.is_object() || cleaned.empty()) return failure("请提供当前草案和修改理由");
  return start_job("revision", [blueprint, cleaned](Shared& shared, const std::string& id) {
    run_revision(shared, id, blueprint, cleaned);
  });
}

Json ProjectWizardService::start_ai_project_execution(const Json& blueprint, const Json& brief_payload) {
  if (!blueprint.is_object()) return failure("项目草案无效，请重新生成");
  Json brief;
  try {
    // A null brief becomes an empty object, which project_brief refuses for its missing name, so
    // it takes the catch below like any other unusable brief.
    brief = project_brief(brief_payload.is_null() ? Json::object() : brief_payload);
  } catch (const ValidationError&) {
    std::string title = json_text(member(blueprint, "title"));
    if (title.empty()) title = "AI 学习项目";
    // An execution does not need a full form: the blueprint's title, or a fixed name, becomes the
    // project name. The other fields stay absent, and run_execution reads them as null or empty
    // text.
    brief = Json{{"project_name", text::cut(title, 160)}};
  }
  return start_job("execution", [blueprint, brief](Shared& shared, const std::string& id) {
    run_execution(shared, id, blueprint, brief);
  });
}

Json ProjectWizardService::get_ai_project_job(const std::string& job_id) {
  std::lock_guard<std::recursive_mutex> guard(shared_->jobs_lock);
  auto found = shared_->jobs.find(job_id);
  if (found == shared_->jobs.end()) return failure(JOB_MISSING);
  Json answer = Json::object();
  answer["ok"] = true;
  // Copied under the lock, so the page gets one consistent state even while the job's thread goes
  // on updating the record.
  answer["job"] = found->second;
  return answer;
}

Json ProjectWizardService::cancel_ai_project_job(const std::string& job_id) {
  std::lock_guard<std::recursive_mutex> guard(shared_->jobs_lock);
  auto found = shared_->jobs.find(job_id);
  if (found == shared_->jobs.end()) return failure(JOB_MISSING);
  Json& job = found->second;
  const std::string status = text_of(job, "status");
  // A finished job keeps its status and message, and the answer is still ok with the record as it
  // stands. For a running job the status does not change here; the job sets "cancelled" itself
  // when it reaches one of its checks.
  if (status != "failed" && status != "cancelled" && status != "completed") {
    job["cancel_requested"] = true;
    job["message"] = "正在停止任务…";
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["job"] = job;
  return answer;
}

Json ProjectWizardService::get_ai_project_history() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["history"] = shared_->tools.history->get_all();
  return answer;
}

Json ProjectWizardService::delete_ai_project_history(const std::string& history_id) {
  try {
    bool removed = shared_->tools.history->remove(history_id);
    Json answer = Json::object();
    // An unknown id gives ok false but still returns the current list, so the page can refresh
    // what it shows in either case.
    answer["ok"] = removed;
    answer["history"] = shared_->tools.history->get_all();
    answer["message"] = removed ? "项目历史已删除" : "找不到该项目历史";
    return answer;
  } catch (const IoError& error) {
    return failure(error, "项目历史删除失败");
  }
}

Json ProjectWizardService::clear_ai_project_history() {
  try {
    shared_->tools.history->clear();
    Json answer = Json::object();
    answer["ok"] = true;
    // No second read is needed: clear has returned without an error, so the history is answered as
    // empty.
    answer["history"] = Json::array();
    answer["message"] = "项目历史已清空";
    return answer;
  } catch (const IoError& error) {
    return failure(error, "项目历史清空失败");
  }
}

}  // namespace mirandel::api
