/*
 * Prepares papers for the AI service and hands its reply back to the page. Each public method
 * refuses unusable input at once, then gives ask a lambda with its one backend call; ask waits for
 * the service, runs the lambda and words a failed request.
 */
#include "api/paper_aids_service.h"

#include "api/answers.h"
#include "core/text.h"
#include "search/paper_record.h"

namespace mirandel::api {

namespace {

// The identity key names a paper to the service, so the rows it answers can be matched back;
// a key made from the record's address means nothing outside this process.
std::string paper_id_for(const Json& paper, size_t position) {
  std::string key = search::paper_identity(paper);
  if (key.empty() || key.rfind("record:", 0) == 0) return "paper-" + std::to_string(position);
  return key;
}

}  // namespace

PaperAidsService::PaperAidsService(std::shared_ptr<ai::BackendClient> backend, std::function<void()> wait_for_backend)
    : backend_(std::move(backend)), wait_for_backend_(std::move(wait_for_backend)) {}

template <typename Request>
Json PaperAidsService::ask(Request request, const char* message) {
  Json reply;
  try {
    // Inside the try, so a BackendClientError from the wait is answered like one from the request.
    // Other exceptions pass through to the caller.
    if (wait_for_backend_) wait_for_backend_();
    reply = request();
  } catch (const ai::BackendClientError& error) {
    return failure(error.what());
  }
  return service_answer(reply, message);
}

Json PaperAidsService::ai_summary(const Json& paper) {
  if (!paper.is_object()) return failure("论文信息无效");
  return ask([&] { return backend_->summarize_paper(paper); }, "摘要总结已完成");
}

Json PaperAidsService::generate_literature_review(const Json& papers, const std::string& focus) {
  if (!papers.is_array() || papers.empty()) return failure("请先选择至少一篇论文");
  Json chosen = Json::array();
  for (size_t i = 0; i < papers.size() && i < MAX_REVIEW_PAPERS; ++i) chosen.push_back(papers[i]);
  return ask([&] { return backend_->review_papers(chosen, focus); }, "综述初稿已生成");
}

Json PaperAidsService::compare_papers(const Json& papers, const std::string& focus, const std::string& question) {
  if (!papers.is_array() || papers.size() < 2) return failure("请先在研究篮中选择至少两篇论文");
  Json compared = Json::array();
  // The limit counts entries looked at, not those kept: eight entries with two non-objects among
  // them send six papers.
  for (size_t i = 0; i < papers.size() && i < MAX_COMPARED_PAPERS; ++i) {
    if (!papers[i].is_object()) continue;
    Json paper = papers[i];
    // The position counts kept papers: if the second entry is skipped, a third without a usable
    // key becomes "paper-2".
    if (!paper.contains("paper_id")) paper["paper_id"] = paper_id_for(paper, compared.size() + 1);
    // Set even when the record has no full text, so each paper sent has this member.
    paper["fulltext"] = text::cut(json_text(paper.value("fulltext", Json())), MAX_FULLTEXT_CHARS);
    compared.push_back(std::move(paper));
  }
  return ask([&] { return backend_->compare_papers(compared, focus, question); }, "论文对比已生成");
}

}  // namespace mirandel::api
