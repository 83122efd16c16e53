/*
 * Saves one paper record through the store and answers with the workspace's projects; validation
 * and file errors become failure answers.
 */
#include "api/papers_service.h"

#include "core/errors.h"

namespace mirandel::api {

namespace {

constexpr const char* SAVE_FAILED = "论文保存失败";

}  // namespace

PapersService::PapersService(std::shared_ptr<WorkspaceEnvelope> envelope) : WorkspaceService(std::move(envelope)) {}

Json PapersService::add_paper_to_workspace(const Json& paper, const std::string& project_id,
                                           const std::string& course_id) {
  if (!paper.is_object()) return failure("论文信息无效");
  bool added = false;
  try {
    // False means the project already held the paper. That still answers ok with the projects, and
    // only the message differs.
    added = store().add_paper(project_id, course_id, paper);
  } catch (const ValidationError& error) {
    return failure(error, SAVE_FAILED);
  } catch (const IoError& error) {
    return failure(error, SAVE_FAILED);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["projects"] = envelope_->written_projects();
  answer["message"] = added ? "论文已加入学习空间" : "该论文已在目标项目中";
  return answer;
}

}  // namespace mirandel::api
