// API methods for flashcards: wrappers around the workspace store, and local generation.
#include "shell/desktop_api.h"

namespace mirandel::shell {

namespace {

// The page sends a boolean; anything else is read by its truth as a script would.
bool truth(const Json& value) {
  // The kinds are tested one by one because get<bool>() throws on a value that is not a boolean.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  // Only the empty string is false, so "false" and "0" both count as true.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  // Null ends here and counts as false.
  return false;
}

// Supplies wording only; a key other than the two tested is labelled as notes.
std::string source_label(const std::string& key) {
  if (key == "files") return "课程文件";
  if (key == "papers") return "课程论文";
  return "课程笔记";
}

}  // namespace

Json DesktopApi::add_flashcard(const Json& project_id, const Json& course_id, const Json& front, const Json& back) {
  return _workspace_change(
      [&] { return workspace->add_flashcard(json_text(project_id), json_text(course_id), front, back); }, "卡片已添加");
}

Json DesktopApi::delete_flashcard(const Json& project_id, const Json& course_id, const Json& card_id) {
  return _workspace_change(
      [&] { return workspace->delete_flashcard(json_text(project_id), json_text(course_id), json_text(card_id)); },
      "卡片已删除");
}

// `remembered` is reduced to a boolean here, while the token goes to the store as the page sent
// it.
Json DesktopApi::review_flashcard(const Json& project_id, const Json& course_id, const Json& card_id,
                                  const Json& remembered, const Json& review_token) {
  return _workspace_change(
      [&] {
        return workspace->review_flashcard(json_text(project_id), json_text(course_id), json_text(card_id),
                                           truth(remembered), review_token);
      },
      "已记录你的掌握情况");
}

// Composes its own answer because the message depends on how many cards were added. The key is
// worked out before the try block, so an exception from that step reaches the caller.
Json DesktopApi::generate_flashcards(const Json& project_id, const Json& course_id, const Json& source) {
  std::string key = workspace::WorkspaceStore::_flashcard_source_key(source);
  std::string label = source_label(key);
  Json answer = Json::object();
  try {
    Json added = workspace->generate_flashcards(json_text(project_id), json_text(course_id), key);
    answer["ok"] = true;
    answer["projects"] = _public_projects();
    answer["generated"] = added.size();
    // Adding nothing is still a success, with `generated` 0 and a hint on what to supply. Three
    // cards from "files" give "已从课程文件生成 3 张卡片" and the note on how they are formed.
    answer["message"] = added.empty() ? label + "没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"
                                      : "已从" + label + "生成 " + std::to_string(added.size()) +
                                            " 张卡片（问题=首句，答案=完整段落）";
  } catch (const ValidationError& error) {
    // The answer is rebuilt because `ok` may already be true if reading the projects failed after
    // generation.
    answer = Json::object();
    answer["ok"] = false;
    // An exception with an empty text gets the general message, so the page has something to show.
    answer["message"] = *error.what() ? error.what() : "卡片生成失败";
  } catch (const IoError& error) {
    answer = Json::object();
    answer["ok"] = false;
    answer["message"] = *error.what() ? error.what() : "卡片生成失败";
  }
  return answer;
}

}  // namespace mirandel::shell
