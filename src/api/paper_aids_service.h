#pragma once
// The AI service's help with papers: a summary of one paper, a literature review draft of the
// papers the person selected, and a comparison of the papers in the research basket. Nothing
// is stored; the service's `data` and `meta` go to the page unchanged.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "ai/backend_client.h"
#include "core/json.h"

namespace mirandel::api {

class PaperAidsService {
 public:
  // A review covers at most this many papers, a comparison this many.
  static constexpr size_t MAX_REVIEW_PAPERS = 20;
  static constexpr size_t MAX_COMPARED_PAPERS = 8;
  // Characters of a paper's full text that a comparison sends.
  static constexpr size_t MAX_FULLTEXT_CHARS = 50000;

  // `wait_for_backend` runs before every request (a service this program is still starting is
  // waited for); null waits for nothing.
  PaperAidsService(std::shared_ptr<ai::BackendClient> backend, std::function<void()> wait_for_backend);

  // `paper` must be a paper record (an object).
  Json ai_summary(const Json& paper);
  // `papers` must be a non-empty array; the first MAX_REVIEW_PAPERS go unchanged.
  Json generate_literature_review(const Json& papers, const std::string& focus = "");
  // `papers` must hold at least two entries. Of the first MAX_COMPARED_PAPERS, the objects go,
  // each with a `paper_id` (its own, else its identity key, else "paper-" + position) and its
  // `fulltext` cut to MAX_FULLTEXT_CHARS.
  Json compare_papers(const Json& papers, const std::string& focus = "", const std::string& question = "");

 private:
  // Waits for the service, makes the one request and answers its `data` and `meta` with
  // `message`; a failed request answers its message.
  template <typename Request>
  Json ask(Request request, const char* message);

  std::shared_ptr<ai::BackendClient> backend_;
  std::function<void()> wait_for_backend_;
};

}  // namespace mirandel::api
