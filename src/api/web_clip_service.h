#pragma once
// Bringing outside text into the learning space: public web pages read into Markdown, clips kept
// for the next chat turn or turned by the AI service into a note and flashcards, documents
// turned by the AI service into a whole study project, and local TXT files imported as notes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ai/backend_client.h"
#include "ai/chat_attachments.h"
#include "ai/course_material.h"
#include "api/web_window.h"
#include "api/workspace_service.h"
#include "core/http_client.h"
#include "core/json.h"

namespace mirandel::api {

class WebClipService : public WorkspaceService {
 public:
  // Larger files are refused before they are read: a note of that size is not a note.
  static constexpr std::uintmax_t MAX_TXT_BYTES = 5 * 1024 * 1024;
  static constexpr double FETCH_SECONDS = 20.0;
  // A readable article is far smaller; a larger answer is refused instead of being read whole.
  static constexpr size_t MAX_PAGE_BYTES = size_t{10} * 1024 * 1024;
  static constexpr size_t MIN_PAGE_CHARACTERS = 50;
  static constexpr size_t MAX_PAGE_CHARACTERS = 60000;
  static constexpr size_t MAX_DOCUMENT_CHARACTERS = 60000;
  static constexpr double PLAN_SECONDS = 240.0;
  static constexpr int DEFAULT_CARD_COUNT = 8;

  struct Collaborators {
    std::shared_ptr<WorkspaceEnvelope> envelope;
    std::shared_ptr<WindowSlot> main_window;
    std::shared_ptr<http::HttpClient> http;
    std::shared_ptr<ai::ChatAttachments> attachments;
    std::shared_ptr<ai::BackendClient> backend;
    // Runs before every request to the AI service; null waits for nothing.
    std::function<void()> wait_for_backend = nullptr;
    // Null: the isolated document parser.
    ai::DocumentParser parse = nullptr;
    // How long a page fetch may take in all.
    double fetch_seconds = FETCH_SECONDS;
  };

  explicit WebClipService(Collaborators collaborators);

  // GETs a public web page (every redirect and every address connected to must be public; no
  // page script runs) and answers its readable part as Markdown with its title.
  Json fetch_web_content(const std::string& url);
  // Registers the text as a chat attachment for the next turn; answers its `id` and `name`.
  Json add_web_clip(const std::string& url, const std::string& title, const std::string& text);
  Json paste_web_clip(const std::string& title, const std::string& text);
  // Asks the AI service for a note and at most `card_count` flashcards from the text and adds
  // them to the course; a note the store refuses does not keep the cards out. A missing
  // `card_count` asks for 8.
  Json process_web_content(const std::string& project_id, const std::string& course_id, const std::string& title,
                           const std::string& text, const Json& card_count = DEFAULT_CARD_COUNT);
  Json pick_document_for_ingest();
  // Parses the document, asks the AI service for a study plan (with web search unless
  // `enable_web_search` is false) and writes it as a new project.
  // What was written before a failure stays.
  Json ingest_document(const std::string& file_path, const Json& enable_web_search = true);

  // Opens the one-file dialog for a .txt file on the main window and adds its text to the
  // course as a note, titled by its first five non-blank characters. The text is read as
  // UTF-8 (a byte-order mark dropped), else GB18030.
  Json import_course_note_txt(const std::string& project_id, const std::string& course_id);

 private:
  struct PlanCounts;
  // Writes the plan step by step; store refusals propagate with the counts so far in `counts`.
  void write_plan(const Json& data, PlanCounts& counts);
  void wait_for_backend();

  std::shared_ptr<WindowSlot> main_window_;
  std::shared_ptr<http::HttpClient> http_;
  std::shared_ptr<ai::ChatAttachments> attachments_;
  std::shared_ptr<ai::BackendClient> backend_;
  std::function<void()> wait_for_backend_;
  ai::DocumentParser parse_;
  double fetch_seconds_;
};

}  // namespace mirandel::api
