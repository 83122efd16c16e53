/*
 * Turns a request into the text a model is asked with and brings the model's JSON answer into a
 * fixed shape, keyed throughout by the service path. system_prompt joins shared instructions to
 * the task text for the path, and user_prompt serialises the request with its long strings
 * shortened. check_answer then reads the answer beside the same request, whose limits and ids
 * decide what is kept. The paths in the task table and in check_answer must stay in step, because
 * a path without a branch there lets any object through unchanged. Course chat goes through
 * chat_messages instead and has no answer check here.
 */
#include "backend_service/prompts.h"

#include <map>
#include <set>

#include "backend_service/envelope.h"
#include "core/text.h"

namespace mirandel::backend_service::prompts {

namespace {

// The closing newline keeps these shared rules apart from the task text that system_prompt
// appends.
constexpr const char* COMMON =
    "你是学习与科研助手 Mirandel 的 AI 服务。只输出一个 JSON 对象，不要输出 Markdown 代码块、解释或其他文字。"
    "所有给用户看的文字使用简体中文（论文题名、英文检索词等原文除外）。只依据用户提供的材料，材料没有说明的内容不要编造"
    "。\n";

// Long inputs are cut so that a prompt fits common context windows.
constexpr size_t MAX_FIELD_CHARS = 12000;
// Measured on the serialised request, keys and punctuation included; the system prompt and the
// label line are not counted.
constexpr size_t MAX_PROMPT_CHARS = 60000;

// The English field names inside these texts are the ones check_answer looks up, so a field
// renamed in one place must be renamed in the other or good answers will be rejected or lose data.
// The table is built on the first call and is constant afterwards.
const std::map<std::string, std::string>& shapes() {
  static const std::map<std::string, std::string> SHAPES = {
      {"/api/v1/papers/summarize",
       "任务：总结一篇论文。输出 {\"summary\": 文本, \"key_points\": [文本], \"keywords\": [文本], \"method\": 文本, "
       "\"limitations\": 文本}。"},
      {"/api/v1/papers/expand-query",
       "任务：把用户的检索词扩展为学术检索式。输出 {\"queries\": [检索式，最多 max_queries 个，第一个最贴近原意], "
       "\"keywords_zh\": [中文关键词], \"keywords_en\": [英文关键词], \"intent\": 检索意图, \"explanation\": "
       "扩展理由}。"},
      {"/api/v1/chat/flashcards",
       "任务：根据资料生成学习卡片，数量为 count。输出 {\"cards\": [{\"front\": 问题, \"back\": 答案, \"source_id\": "
       "所依据资料的 id（如 S1）}]}。"},
      {"/api/v1/knowledge/classify",
       "任务：把课程资料按知识主题分类。输出 {\"categories\": [{\"title\": 分类名, \"description\": 说明, \"items\": "
       "[{\"title\": 知识点, \"summary\": 概述, \"evidence\": 资料原文依据, \"source_id\": 资料 source_id}]}]}。"},
      {"/api/v1/knowledge/detailed-map",
       "任务：为课程资料生成详细思维导图。输出 {\"title\": 导图标题, \"root\": {\"title\": 中心主题, \"children\": "
       "[{\"title\": 分支, \"children\": [...]}]}, \"markdown\": 以 # 标题层级表示的同一导图}。"},
      {"/api/v1/knowledge/classify-files",
       "任务：按主题把课程文件分到文件夹。优先使用已有文件夹 folders，必要时可以新建简短的文件夹名；无法判断的文件分到"
       "“待分类”。输出 {\"assignments\": {文件 file_id: 文件夹名}, \"reasons\": {文件 file_id: 理由}}。"},
      {"/api/v1/knowledge/review",
       "任务：根据论文写文献综述初稿（可参考 focus）。输出 {\"title\": 标题, \"review\": Markdown 正文, \"sections\": "
       "[{\"heading\": 小标题, \"body\": 内容}], \"themes\": [主题]}。"},
      {"/api/v1/knowledge/compare",
       "任务：比较多篇论文（可参考 focus 和 question）。输出 {\"summary\": 总体比较, \"dimensions\": [比较维度], "
       "\"rows\": [{\"paper_id\": 论文 paper_id, \"title\": 题名, \"method\": 方法, \"findings\": 结论}], "
       "\"common_keywords\": [共同主题], \"differences\": [{\"paper_id\": 论文 paper_id, \"distinct_keywords\": "
       "[文本]}]}。"},
      {"/api/v1/web/process",
       "任务：把网页文字整理成一篇学习笔记和最多 card_count 张闪卡。输出 {\"note\": {\"title\": 标题, \"body\": "
       "Markdown 正文}, \"cards\": [{\"question\": 问题, \"answer\": 答案}]}。"},
      {"/api/v1/document/process",
       "任务：根据文档设计学习计划。输出 {\"project_name\": 项目名, \"project_plan\": Markdown 学习计划, \"mindmap\": "
       "Markdown 思维导图, \"courses\": [{\"name\": 课程名, \"priority\": 高/中/低, \"priority_reason\": 理由, "
       "\"web_focus\": 需要联网关注的考点（可为空）, \"note\": {\"title\": 标题, \"body\": Markdown 正文, "
       "\"priority_tag\": "
       "标签}, \"cards\": [{\"question\": 问题, \"answer\": 答案}]}]}。"},
      {"/api/v1/project/blueprint",
       "任务：根据项目简介设计研究学习项目草案。输出 {\"title\": 项目名, \"summary\": 概述, \"research_questions\": "
       "[文本], "
       "\"courses\": [{\"name\": 课程名, \"objective\": 目标, \"priority\": 高/中/低, \"topics\": [文本]}], "
       "\"search_plan\": [{\"query\": 检索式, \"course_name\": 课程名}], \"material_plan\": {\"paper_target\": 4 到 30 "
       "的整数, "
       "\"flashcards_per_course\": 3 到 15 的整数}, \"tasks\": [{\"title\": 任务, \"description\": 说明, \"due_date\": "
       "日期或空, "
       "\"course_name\": 课程名}], \"milestones\": [{\"title\": 名称, \"due_date\": 日期或空, \"deliverable\": "
       "交付物}], "
       "\"acceptance_criteria\": [文本]}。"},
      {"/api/v1/project/blueprint/revise",
       "任务：按修改理由 reason 修订项目草案 blueprint，保留没有要求修改的部分。输出修订后的完整草案，结构与原草案相同"
       "（title、summary、research_questions、courses、search_plan、material_plan、tasks、milestones、acceptance_"
       "criteria）。"},
      {"/api/v1/project/learning-statement",
       "任务：根据项目简介、草案和论文摘要写学习声明。输出 {\"statement\": 学习声明, \"route_steps\": [{\"order\": "
       "序号, "
       "\"title\": 阶段, \"purpose\": 目的, \"action\": 做法}], \"next_actions\": [文本], \"checkpoints\": [文本], "
       "\"warning\": 证据范围说明}。只依据论文摘要。"},
      {"/api/v1/project/materials",
       "任务：为每门课程生成学习指引和闪卡，每门课程最多 flashcards_per_course 张。输出 {\"courses\": "
       "[{\"course_name\": "
       "课程名, \"note_title\": 标题, \"note_body\": Markdown 正文, \"cards\": [{\"front\": 问题, \"back\": 答案, "
       "\"source_paper_id\": 所依据论文的 id 或空, \"source_scope\": \"abstract_only\"}]}]}。只依据论文摘要。"},
  };
  return SHAPES;
}

// Every long text inside `value` cut to `limit` characters.
Json cut_texts(const Json& value, size_t limit) {
  if (value.is_string()) return text::cut(value.get<std::string>(), limit);
  if (value.is_array() || value.is_object()) {
    // Iterating an object visits its values, so keys are not cut and numbers, booleans and nulls
    // come back as they were. The caller's value is left alone, which lets user_prompt start again
    // from the full request.
    Json out = value;
    for (auto& item : out) item = cut_texts(item, limit);
    return out;
  }
  return value;
}

// Text made only of whitespace counts as missing. The contains test comes first because indexing a
// const object with an absent key is not allowed.
bool is_text(const Json& answer, const char* key) {
  return answer.contains(key) && answer[key].is_string() && !text::trim(answer[key].get<std::string>()).empty();
}
bool is_array(const Json& answer, const char* key) { return answer.contains(key) && answer[key].is_array(); }

// Sets the message and yields the empty result in one expression, so a check can reject with a
// single return. `problem` is not touched when an answer passes.
std::optional<Json> fail(std::string& problem, const std::string& why) {
  problem = why;
  return std::nullopt;
}

Json text_list(const Json& value, size_t limit) { return to_json_array(texts_of(value, limit)); }

// Card objects with both sides present, at most `limit`.
Json cards_with(const Json& cards, const char* front, const char* back, size_t limit) {
  Json out = Json::array();
  if (!cards.is_array()) return out;
  for (const auto& card : cards) {
    // The limit counts kept cards, not inspected ones: with a limit of 2 and the list [blank, A,
    // B, C], A and B are returned.
    if (out.size() >= limit) break;
    if (!card.is_object() || text::trim(text_at(card, front)).empty() || text::trim(text_at(card, back)).empty())
      continue;
    // The whole object is kept, so extra fields such as source_id survive the filter.
    out.push_back(card);
  }
  return out;
}

}  // namespace

std::string system_prompt(const std::string& path) {
  auto it = shapes().find(path);
  return it == shapes().end() ? "" : COMMON + it->second;
}

std::string user_prompt(const std::string& path, const Json& request) {
  Json input = cut_texts(request, MAX_FIELD_CHARS);
  std::string text = dump_compact(input);
  // Many sources can still add up; keep cutting until the whole prompt fits.
  for (size_t limit = MAX_FIELD_CHARS / 2; text::length(text) > MAX_PROMPT_CHARS && limit >= 500; limit /= 2) {
    // Each round cuts the original request again, not the already shortened text. The limits tried
    // are 6000, 3000, 1500 and 750; the next half, 375, is under 500 and ends the loop whatever
    // the length.
    text = dump_compact(cut_texts(request, limit));
  }
  (void)path;
  return "输入（JSON）：\n" + text;
}

std::optional<Json> check_answer(const std::string& path, const Json& answer, const Json& request,
                                 std::string& problem) {
  if (!answer.is_object()) return fail(problem, "回答不是 JSON 对象");
  // Working on a copy lets fields without a rule below pass through as the model wrote them; the
  // branches only overwrite what they normalise.
  Json out = answer;
  if (path == "/api/v1/papers/summarize") {
    if (!is_text(answer, "summary")) return fail(problem, "缺少 summary 文本");
    out["key_points"] = text_list(answer.value("key_points", Json()), 12);
    out["keywords"] = text_list(answer.value("keywords", Json()), 12);
  } else if (path == "/api/v1/papers/expand-query") {
    Json queries =
        text_list(answer.value("queries", Json()), static_cast<size_t>(int_at(request, "max_queries", 3, 1, 5)));
    // Tested after the conversion, so an answer whose list yields no usable text fails just like
    // one without the key.
    if (queries.empty()) return fail(problem, "queries 必须是非空的文本数组");
    out["queries"] = queries;
    out["keywords_zh"] = text_list(answer.value("keywords_zh", Json()), 12);
    out["keywords_en"] = text_list(answer.value("keywords_en", Json()), 12);
    out["intent"] = text_at(answer, "intent");
    out["explanation"] = text_at(answer, "explanation");
  } else if (path == "/api/v1/chat/flashcards") {
    size_t count = static_cast<size_t>(int_at(request, "count", 10, 1, 20));
    Json cards = cards_with(answer.value("cards", Json()), "front", "back", count);
    if (cards.empty()) return fail(problem, "cards 中没有同时带 front 和 back 的卡片");
    std::set<std::string> ids;
    for (const auto& source : array_at(request, "sources")) ids.insert(text_at(source, "id"));
    for (auto& card : cards) {
      // A card citing an id the request did not supply loses the citation but is kept: with
      // sources S1 and S2, a card naming S5 stays without source_id.
      if (!ids.count(text_at(card, "source_id"))) card.erase("source_id");
    }
    out["cards"] = cards;
    if (!out.contains("request_id")) out["request_id"] = text_at(request, "request_id");
  } else if (path == "/api/v1/knowledge/classify") {
    if (!is_array(answer, "categories") || answer["categories"].empty())
      return fail(problem, "categories 必须是非空数组");
    Json categories = Json::array();
    for (const auto& category : answer["categories"]) {
      // An untitled category is skipped, and the answer fails only if no category is left, hence
      // the second emptiness test after the loop.
      if (!category.is_object() || text::trim(text_at(category, "title")).empty()) continue;
      Json kept = category;
      // Passing "title" for both sides turns the card filter into a plain check that each item has
      // a title.
      kept["items"] = cards_with(category.value("items", Json()), "title", "title", 200);
      categories.push_back(kept);
    }
    if (categories.empty()) return fail(problem, "categories 中没有带 title 的分类");
    out["categories"] = categories;
  } else if (path == "/api/v1/knowledge/detailed-map") {
    if (!answer.contains("root") || !answer["root"].is_object() || text_at(answer["root"], "title").empty()) {
      return fail(problem, "缺少带 title 的 root 节点");
    }
  } else if (path == "/api/v1/knowledge/classify-files") {
    if (!answer.contains("assignments") || !answer["assignments"].is_object())
      return fail(problem, "assignments 必须是对象");
    std::set<std::string> ids;
    for (const auto& file : array_at(request, "files")) ids.insert(text_at(file, "file_id"));
    Json assignments = Json::object();
    for (const auto& [id, folder] : answer["assignments"].items()) {
      // Files the request did not list and blank folder names are dropped. With files f1 and f2,
      // the answer {f1: " 数学 ", f9: "x"} becomes {f1: "数学"}, so callers must expect files without
      // an assignment, and even an empty object.
      if (ids.count(id) && !text::trim(text_of(folder)).empty()) assignments[id] = text::trim(text_of(folder));
    }
    out["assignments"] = assignments;
  } else if (path == "/api/v1/knowledge/review") {
    if (!is_text(answer, "review")) return fail(problem, "缺少 review 正文");
  } else if (path == "/api/v1/knowledge/compare") {
    if (!is_text(answer, "summary")) return fail(problem, "缺少 summary 文本");
  } else if (path == "/api/v1/web/process") {
    if (!answer.contains("note") || !answer["note"].is_object())
      return fail(problem, "note 必须是带 title 和 body 的对象");
    out["cards"] = cards_with(answer.value("cards", Json()), "question", "answer",
                              static_cast<size_t>(int_at(request, "card_count", 8, 1, 30)));
    // Reads the filtered cards, so it must follow the assignment above. Either one usable card or
    // a note body is enough.
    if (out["cards"].empty() && text_at(answer["note"], "body").empty()) return fail(problem, "没有可用的笔记或闪卡");
  } else if (path == "/api/v1/document/process") {
    if (!is_array(answer, "courses") || answer["courses"].empty()) return fail(problem, "courses 必须是非空数组");
    for (const auto& course : answer["courses"]) {
      // One unnamed course rejects the whole answer, unlike the untitled categories above, which
      // are just skipped.
      if (!course.is_object() || text::trim(text_at(course, "name")).empty())
        return fail(problem, "每门课程都需要 name");
    }
    // Written even when the model left them out, so the three keys exist in an accepted answer.
    for (const char* key : {"project_name", "project_plan", "mindmap"}) out[key] = text_at(answer, key);
  } else if (path == "/api/v1/project/blueprint" || path == "/api/v1/project/blueprint/revise") {
    // A revision follows the same rule as a first draft and is not merged with the old blueprint:
    // a field the model omits is absent from the result.
    if (!is_text(answer, "title")) return fail(problem, "缺少 title");
    if (!is_array(answer, "courses") || answer["courses"].empty()) return fail(problem, "courses 必须是非空数组");
  } else if (path == "/api/v1/project/learning-statement") {
    if (!is_text(answer, "statement")) return fail(problem, "缺少 statement 文本");
    // Set here whatever the model said, so the label does not depend on its answer.
    out["source_scope"] = "abstract_only";
  } else if (path == "/api/v1/project/materials") {
    if (!is_array(answer, "courses")) return fail(problem, "courses 必须是数组");
    size_t per_course = static_cast<size_t>(int_at(request, "flashcards_per_course", 6, 3, 15));
    // Loops over `out` rather than `answer` because each course is edited in place. An empty
    // courses array is accepted, and a course whose cards are all unusable stays with an empty
    // list.
    for (auto& course : out["courses"]) {
      if (!course.is_object() || text::trim(text_at(course, "course_name")).empty()) {
        return fail(problem, "每门课程都需要 course_name");
      }
      course["cards"] = cards_with(course.value("cards", Json()), "front", "back", per_course);
    }
  }
  return out;
}

Json chat_messages(const Json& request) {
  std::string course = text::trim(text_at(request, "course_name"));
  std::string context = text_at(request, "course_context");
  Json messages = Json::array();
  messages.push_back(
      {{"role", "system"},
       {"content",
        "你是课程“" + (course.empty() ? std::string("课程") : course) +
            "”的学习助手。用简体中文回答，优先依据下面带 [S编号] 标签的课程资料；引用资料时在句末写出对应标签，如 "
            "[S1]。资料没有说明的内容要明确说出，不要编造来源。\n\n课程资料：\n" +
            (text::trim(context).empty() ? std::string("（没有提供资料）") : context)}});
  Json history = array_at(request, "history");
  // The comparison guards the unsigned subtraction, which would wrap for a short history. With 15
  // entries, start is 3 and entries 3 to 14 are considered.
  size_t start = history.size() > 12 ? history.size() - 12 : 0;
  for (size_t i = start; i < history.size(); ++i) {
    const Json& entry = history[i];
    std::string role = text_at(entry, "role");
    std::string content = text::trim(text_at(entry, "content"));
    // Roles are filtered after the window of 12 is taken, so skipped entries are not replaced by
    // older ones and fewer than 12 may be sent.
    if ((role == "user" || role == "assistant") && !content.empty()) {
      messages.push_back({{"role", role}, {"content", text::cut(content, 6000)}});
    }
  }
  // The question goes last, after the history, so the model answers it and not an earlier turn.
  messages.push_back({{"role", "user"}, {"content", text_at(request, "message")}});
  return messages;
}

}  // namespace mirandel::backend_service::prompts
