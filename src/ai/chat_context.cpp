/*
 * Turns gathered course chunks and a question into the text sent to the AI service, and maps the
 * answer's labels back to sources. build_chat_context scores the candidates, orders them, and
 * packs them into numbered blocks while recording one source per block under the same id.
 * chat_citations later looks up the labels found in an answer in those sources, so it must be
 * given the list that belongs to that context. The remaining functions shape lists for display or
 * for sending and keep no state.
 */
#include "ai/chat_context.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/bm25.h"
#include "core/text.h"

namespace mirandel::ai {

namespace {

constexpr size_t HISTORY_TURNS = 12;
constexpr size_t HISTORY_TEXT_CHARS = 6000;

// Strips the chunk suffix, so "a.pdf#part2" and "a.pdf#part3" both give "a.pdf".
std::string plain_key(const std::string& key) {
  size_t part = key.find("#part");
  return part == std::string::npos ? key : key.substr(0, part);
}

// The weight of a title occurrence against one in the text.
constexpr double TITLE_WEIGHT = 3;

}  // namespace

// A term found twice in the title and three times in the text adds 2 + 3 + 2 = 7.
long long term_count_score(const ChatCandidate& candidate, const std::vector<FoldedText>& terms) {
  long long score = 0;
  for (const FoldedText& term : terms) {
    long long in_title = candidate.folded_title->occurrences(term);
    score += in_title + candidate.folded_text->occurrences(term);
    if (in_title > 0) score += 2;
  }
  return score;
}

std::vector<double> relevance_scores(const std::vector<ChatCandidate>& candidates, std::string_view message) {
  std::vector<double> lengths;
  lengths.reserve(candidates.size());
  for (const ChatCandidate& candidate : candidates) {
    // The title is left out of the length, though its hits count below: one hit in each gives a
    // frequency of 1 + 3 = 4.
    lengths.push_back(static_cast<double>(candidate.folded_text->characters));
  }
  std::vector<RankingTerm> terms;
  for (const std::string& term_text : ranking_terms(message)) terms.emplace_back(term_text);
  return bm25::scores(lengths, terms.size(), [&](size_t t, size_t i) {
    return static_cast<double>(terms[t].frequency_in(*candidates[i].folded_text)) +
           TITLE_WEIGHT * static_cast<double>(terms[t].frequency_in(*candidates[i].folded_title));
  });
}

// Takes the candidates by value because it writes their scores. `order` points into that vector,
// which must not grow or be reordered from then on.
ChatContext build_chat_context(ChatCandidates gathered, std::string_view message, const std::string& source_scope) {
  const bool has_terms = !ranking_terms(message).empty();
  std::vector<double> scores = relevance_scores(gathered.candidates, message);
  bool any_score = false;
  for (size_t i = 0; i < gathered.candidates.size(); ++i) {
    gathered.candidates[i].score = scores[i];
    any_score |= scores[i] > 0;
  }
  std::vector<const ChatCandidate*> order;
  order.reserve(gathered.candidates.size());
  for (const ChatCandidate& candidate : gathered.candidates) order.push_back(&candidate);
  // Stable, so equal scores keep the gathered order; a question without ranking terms thus yields
  // attachments first and the rest as gathered.
  std::stable_sort(order.begin(), order.end(), [](const ChatCandidate* a, const ChatCandidate* b) {
    if (a->attachment != b->attachment) return a->attachment;
    return a->score > b->score;
  });

  ChatContext context;
  std::vector<std::string> blocks;
  size_t used = 0;
  std::set<std::string> counted[4];
  const char* kinds[4] = {"file", "paper", "note", "attachment"};
  for (const ChatCandidate* candidate : order) {
    if (used >= CHAT_CONTEXT_BUDGET) break;
    // Numbered by blocks taken, so labels have no gaps and match the entries of `sources`.
    const std::string id = "S" + std::to_string(blocks.size() + 1);
    std::string block = "[" + id + "] 类型：" + candidate->type + "；标题：" + candidate->title + "；位置：" +
                        candidate->location + "\n" + *candidate->text;
    size_t length = text::length(block);
    // With 35 950 characters used, a block of 900 is cut to the 50 left. That is under
    // CHAT_MIN_BLOCK, so it stays only if its candidate scored above 0. The very first block is
    // taken however short it is.
    if (length > CHAT_CONTEXT_BUDGET - used) {
      length = CHAT_CONTEXT_BUDGET - used;
      block = text::cut(block, length);
    }
    // A short block is a cut-off remnant or a note that says little, unless the question's
    // terms are in it.
    if (length < CHAT_MIN_BLOCK && !blocks.empty() && candidate->score <= 0) break;
    used += length;
    blocks.push_back(std::move(block));
    Json source = Json::object();
    source["id"] = id;
    source["source_key"] = candidate->source_key;
    source["type"] = candidate->type;
    source["title"] = candidate->title;
    source["location"] = candidate->location;
    source["excerpt"] = text::cut(*candidate->text, CHAT_EXCERPT_CHARS);
    source["text"] = text::cut(*candidate->text, CHAT_SOURCE_TEXT_CHARS);
    context.sources.push_back(std::move(source));
    for (int k = 0; k < 4; ++k) {
      if (candidate->type == kinds[k]) {
        // A set, so several chunks of one document under the same title count once in the stats.
        counted[k].insert(candidate->title + "\n" + plain_key(candidate->source_key));
      }
    }
    if (blocks.size() >= CHAT_MAX_BLOCKS) break;
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    // These separators are not part of `used`; with 16 blocks they add 15 × 2 = 30 characters
    // beyond the budget.
    if (i) context.text += "\n\n";
    context.text += blocks[i];
  }

  Json& stats = context.stats;
  stats["files"] = counted[0].size();
  stats["papers"] = counted[1].size();
  stats["notes"] = counted[2].size();
  stats["attachments"] = counted[3].size();
  stats["characters"] = used;
  stats["used_sources"] = blocks.size();
  stats["skipped_sources"] = skipped_sources_shown(gathered);
  // With terms, one candidate scoring above 0 is enough, even if its block did not fit; without
  // terms there is nothing to match, so having any block counts.
  stats["matched"] = has_terms ? any_score : !blocks.empty();
  stats["scope"] = source_scope.empty() ? std::string("course") : source_scope;
  return context;
}

Json selectable_chat_sources(const ChatCandidates& gathered) {
  Json sources = Json::array();
  std::set<std::string> seen;
  for (const ChatCandidate& candidate : gathered.candidates) {
    // Candidates without a key cannot be picked and are left out. The ids number this list alone:
    // S2 here need not be S2 in a chat context, so a choice is identified by source_key.
    if (candidate.source_key.empty() || !seen.insert(candidate.source_key).second) continue;
    Json source = Json::object();
    source["id"] = "S" + std::to_string(sources.size() + 1);
    source["source_key"] = candidate.source_key;
    source["type"] = candidate.type;
    source["title"] = candidate.title;
    source["location"] = candidate.location;
    source["excerpt"] = text::cut(*candidate.text, CHAT_EXCERPT_CHARS);
    sources.push_back(std::move(source));
    if (sources.size() >= SELECTABLE_SOURCES) break;
  }
  return sources;
}

Json skipped_sources_shown(const ChatCandidates& gathered) {
  Json skipped = Json::array();
  for (size_t i = 0; i < gathered.skipped.size() && i < SKIPPED_SOURCES_SHOWN; ++i) {
    skipped.push_back(gathered.skipped[i]);
  }
  return skipped;
}

// Reads "[S", digits and "]" with nothing between, so "[S2][S1][S2]" gives S2, S1, while "[S]" and
// "[S1, S2]" are passed over. Ids are compared as text, so "[S02]" does not cite S2. A label
// without a matching source adds nothing.
Json chat_citations(std::string_view answer, const Json& sources) {
  Json cited = Json::array();
  std::set<std::string> taken;
  for (size_t at = answer.find("[S"); at != std::string_view::npos; at = answer.find("[S", at + 1)) {
    size_t digits = at + 2;
    size_t end = digits;
    while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
    if (end == digits || end >= answer.size() || answer[end] != ']') continue;
    std::string id = "S" + std::string(answer.substr(digits, end - digits));
    if (taken.count(id)) continue;
    for (const Json& source : sources) {
      if (source.is_object() && source.value("id", Json()) == id) {
        cited.push_back(source);
        taken.insert(id);
        break;
      }
    }
  }
  return cited;
}

Json public_chat_sources(const Json& sources) {
  Json out = Json::array();
  if (!sources.is_array()) return out;
  for (const Json& source : sources) {
    if (!source.is_object()) continue;
    Json item = Json::object();
    // The fields are listed by name, so one newly added to the sources stays inside until it is
    // named here. A missing or null field becomes an empty string.
    for (const char* key : {"id", "source_key", "type", "title", "location", "excerpt"}) {
      auto it = source.find(key);
      item[key] = it == source.end() || it->is_null() ? "" : json_text(*it);
    }
    out.push_back(std::move(item));
  }
  return out;
}

Json chat_history(const Json& history) {
  Json out = Json::array();
  if (!history.is_array()) return out;
  // Of 30 entries, reading starts at index 18. The window is set before filtering, so unusable
  // entries in it take up places and fewer than 12 turns may come back.
  size_t first = history.size() > HISTORY_TURNS ? history.size() - HISTORY_TURNS : 0;
  for (size_t i = first; i < history.size(); ++i) {
    const Json& entry = history[i];
    if (!entry.is_object()) continue;
    auto role = entry.find("role");
    if (role == entry.end() || !role->is_string() || (*role != "user" && *role != "assistant")) continue;
    auto text_value = entry.find("text");
    if (text_value == entry.end() || text_value->is_null() || json_text(*text_value).empty()) {
      text_value = entry.find("content");
    }
    std::string body = text_value == entry.end() ? "" : text::trim(json_text(*text_value));
    if (body.empty()) continue;
    out.push_back(Json{{"role", *role}, {"content", text::cut(body, HISTORY_TEXT_CHARS)}});
  }
  return out;
}

}  // namespace mirandel::ai
