/*
 * Reviews flashcards and generates new ones from a course's own material. Both work through the
 * shared workspace store: a review goes through the inherited change(), while generation builds
 * its own answer because it also reports how many cards were added.
 */
#include "api/flashcards_service.h"

#include "core/errors.h"

namespace mirandel::api {

namespace {

std::string source_label(const std::string& key) {
  if (key == "files") return "课程文件";
  if (key == "papers") return "课程论文";
  // Any key other than "files" and "papers" is labelled as notes.
  return "课程笔记";
}

}  // namespace

FlashcardsService::FlashcardsService(std::shared_ptr<WorkspaceEnvelope> envelope)
    : WorkspaceService(std::move(envelope)) {}

Json FlashcardsService::review_flashcard(const std::string& project_id, const std::string& course_id,
                                         const std::string& card_id, const Json& remembered, const Json& review_token) {
  return change(
      [&] { store().review_flashcard(project_id, course_id, card_id, json_truthy(remembered), review_token); },
      "已记录你的掌握情况");
}

Json FlashcardsService::generate_flashcards(const std::string& project_id, const std::string& course_id,
                                            const Json& source) {
  std::string key = workspace::WorkspaceStore::flashcard_source_key(source);
  std::string label = source_label(key);
  Json answer = Json::object();
  try {
    Json added = store().generate_flashcards(project_id, course_id, key);
    answer["ok"] = true;
    // Read after the store has generated the cards, so the answer reflects them.
    answer["projects"] = envelope_->public_projects();
    answer["generated"] = added.size();
    // Adding nothing is still ok: `generated` is 0 and the message says what to supply first.
    answer["message"] =
        added.empty() ? label + "没有可生成的新内容：请先写入笔记/解析文件/加入论文，或卡片已全部生成"
                      : "已从" + label + "生成 " + std::to_string(added.size()) + " 张卡片（问题=首句，答案=完整段落）";
  } catch (const ValidationError& error) {
    return failure(error, "卡片生成失败");
  } catch (const IoError& error) {
    return failure(error, "卡片生成失败");
  }
  return answer;
}

}  // namespace mirandel::api
