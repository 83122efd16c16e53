#pragma once
// What the AI service learns of a course for one question: the candidate chunks ranked by the
// question's terms and packed, within a budget, into labelled blocks it can cite ("[S2]"); the
// sources an answer cites; the earlier turns sent along with the question.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/retrieval_text.h"
#include "core/json.h"

namespace mirandel::ai {

inline constexpr size_t CHAT_CONTEXT_BUDGET = 36000;
inline constexpr size_t CHAT_MAX_BLOCKS = 16;
inline constexpr size_t CHAT_MIN_BLOCK = 80;
inline constexpr size_t CHAT_EXCERPT_CHARS = 800;
inline constexpr size_t CHAT_SOURCE_TEXT_CHARS = 8000;
inline constexpr size_t SKIPPED_SOURCES_SHOWN = 20;
inline constexpr size_t SELECTABLE_SOURCES = 80;

// One retrievable chunk of course material.
struct ChatCandidate {
  std::string source_key;
  std::string type;  // "file", "paper", "note" or "attachment"
  std::string title;
  std::string location;
  // The chunk, and case-folded forms for scoring: shared with the cached file they came from,
  // so a question over a large course copies no text.
  std::shared_ptr<const std::string> text;
  bool attachment = false;
  double score = 0;  // relevance to the question, set while ranking
  std::shared_ptr<const FoldedText> folded_title;
  std::shared_ptr<const FoldedText> folded_text;
};

struct ChatCandidates {
  std::vector<ChatCandidate> candidates;
  std::vector<std::string> skipped;  // the material that had no text, named for the page
};

struct ChatContext {
  std::string text;
  Json sources = Json::array();  // id, source_key, type, title, location, excerpt, text
  Json stats = Json::object();
};

// At most 16 blocks of about 36 000 characters, attachments first, then the candidates by
// relevance_scores; a short block is taken only while it is relevant. `source_scope` is
// reported in the stats.
ChatContext build_chat_context(ChatCandidates gathered, std::string_view message, const std::string& source_scope);

// How well each candidate answers the question, in candidate order, BM25-style over
// ranking_terms: a term counts less with each further occurrence, more the fewer candidates
// hold it, and three times in the title; longer chunks weigh their counts down. 0 when no
// term occurs.
std::vector<double> relevance_scores(const std::vector<ChatCandidate>& candidates, std::string_view message);
// The plain count by whole terms (chat_query_terms): occurrences of every term in the title
// and the text, and 2 more for each term in the title.
long long term_count_score(const ChatCandidate& candidate, const std::vector<FoldedText>& terms);

// The sources a person may pick from: each candidate once (by source key), numbered S1, S2,
// ..., with an excerpt; at most 80.
Json selectable_chat_sources(const ChatCandidates& gathered);
// The first 20 names of the material that had no text.
Json skipped_sources_shown(const ChatCandidates& gathered);

// The sources an answer cites ("[S2]"), each once, in the order first cited.
Json chat_citations(std::string_view answer, const Json& sources);
// The sources as they may leave the program: without their full text.
Json public_chat_sources(const Json& sources);

// Of the last 12 entries of a history, the user and assistant turns with text (`text`, else
// `content`), as {role, content} cut to 6000 characters.
Json chat_history(const Json& history);

}  // namespace mirandel::ai
