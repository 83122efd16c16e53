// The AI-assisted search: the AI service widens the keyword into a few expressions, each is
// searched like a plain search, and the distinct papers are merged, scored against the user's
// own keyword and ranked. Without the AI service it degrades to the plain search.
#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <vector>

#include "api/running_search.h"
#include "api/search_errors.h"
#include "api/search_service.h"
#include "core/text.h"
#include "search/match_scoring.h"
#include "search/provider_support.h"

namespace mirandel::api {

namespace {

constexpr int MAX_EXPRESSIONS = 3;
constexpr const char* UNEXPECTED_MESSAGE = "AI 检索过程中发生未知错误，请稍后重试";

const std::set<std::string, std::less<>> STOP_WORDS = {"a", "an", "in", "of", "on", "to", "and", "for", "the", "with"};

bool is_separator(char32_t cp) {
  return text::is_space(cp) || cp == U',' || cp == U'，' || cp == U';' || cp == U'；' || cp == U'、' || cp == U'/' ||
         cp == U'|';
}

// Case-folded, with everything but letters and digits (the underscore too) removed.
std::string compact_key(std::string_view piece) {
  std::u32string kept;
  for (char32_t cp : text::decode(text::casefold(piece))) {
    if (text::is_word_char(cp) && cp != U'_') kept.push_back(cp);
  }
  return text::encode(kept);
}

bool holds_cjk_ideograph(std::string_view value) {
  for (char32_t cp : text::decode(value)) {
    if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
  }
  return false;
}

bool non_empty_array(const Json& value) { return value.is_array() && !value.empty(); }

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The first four consecutive digits of the record's year as a number; 0 without them, so
// records without a year go last when ordered by year.
int year_value(const Json& record) {
  std::string year = json_text(search::member(record, "year"));
  int run = 0;
  for (size_t i = 0; i < year.size(); ++i) {
    run = (year[i] >= '0' && year[i] <= '9') ? run + 1 : 0;
    if (run == 4) return std::stoi(year.substr(i - 3, 4));
  }
  return 0;
}

// The AI search words two portal failures differently from the plain search: a time-out is a
// network problem and a changed site a failed search; and its unexpected failure says so.
Json ai_search_failure(const std::exception& error) {
  SearchErrorAnswer failed = search_error_answer(error);
  if (failed.kind == "timeout") failed.kind = "network";
  if (failed.kind == "layout") failed.kind = "search";
  if (failed.kind == "unexpected") failed.message = UNEXPECTED_MESSAGE;
  return search_failure(failed.kind, failed.message);
}

Json failure_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& raised) {
    return ai_search_failure(raised);
  } catch (...) {
    return search_failure("unexpected", UNEXPECTED_MESSAGE);
  }
}

Json default_expansion(const std::string& keyword) {
  Json expansion = Json::object();
  expansion["intent"] = "围绕“" + keyword + "”检索相关学术论文";
  expansion["keywords_zh"] = Json::array({keyword});
  expansion["keywords_en"] = Json::array();
  expansion["queries"] = Json::array({keyword});
  expansion["explanation"] = "AI 扩展暂不可用，使用原始查询进行普通检索。";
  expansion["ai_used"] = false;
  expansion["fallback"] = true;
  return expansion;
}

// The keyword first, then the AI's queries: blanks collapsed, empty ones and repeats (compared
// case-folded) dropped, at most MAX_EXPRESSIONS.
std::vector<std::string> expressions_of(const std::string& keyword, const Json& queries) {
  std::vector<std::string> candidates = {keyword};
  if (queries.is_array()) {
    for (const Json& query : queries) candidates.push_back(text::collapse(json_text(query)));
  }
  std::vector<std::string> expressions;
  std::set<std::string> seen;
  for (const std::string& candidate : candidates) {
    if (expressions.size() == MAX_EXPRESSIONS) break;
    if (candidate.empty() || !seen.insert(text::casefold(candidate)).second) continue;
    expressions.push_back(candidate);
  }
  return expressions;
}

// English keywords for a record written without Chinese, else the Chinese ones, else the
// English ones (possibly none, so the scorer falls back to the whole keyword).
const Json& core_terms_for(const Json& record, const Json& keywords_zh, const Json& keywords_en) {
  std::string visible =
      json_text(search::member(record, "title")) + " " + json_text(search::member(record, "abstract"));
  if (non_empty_array(keywords_en) && !holds_cjk_ideograph(visible)) return keywords_en;
  if (non_empty_array(keywords_zh)) return keywords_zh;
  return keywords_en;
}

Json text_array_or_empty(const Json& value) { return value.is_array() ? value : Json::array(); }

}  // namespace

std::vector<std::string> query_match_terms(const Json& values) {
  Json list = values.is_array() ? values : Json::array({values});
  std::vector<std::string> terms;
  std::set<std::string> seen;
  for (const Json& value : list) {
    std::u32string piece;
    auto take = [&] {
      std::string term = text::trim(text::encode(piece));
      piece.clear();
      std::string key = compact_key(term);
      if (key.empty() || STOP_WORDS.count(key) || !seen.insert(key).second) return;
      terms.push_back(std::move(term));
    };
    for (char32_t cp : text::decode(text::trim(json_text(value)))) {
      if (is_separator(cp)) {
        take();
      } else {
        piece.push_back(cp);
      }
    }
    take();
  }
  return terms;
}

Json SearchService::ai_search(const std::string& keyword, const Json& result_count, const std::string& sort,
                              const std::string& source) {
  const std::string cleaned = text::collapse(keyword);
  if (cleaned.empty()) return search_failure("validation", "请输入检索关键词");
  if (!request_lock_.try_lock()) return search_failure("busy", "已有检索正在进行，请稍候");

  auto flag = std::make_shared<CancelFlag>();
  RunningSearch running(*this, flag);
  const Json cancelled = search_failure("cancelled", "检索已取消");
  try {
    const int limit = search::normalize_search_limit(result_count);
    Json expansion = default_expansion(cleaned);

    // The AI service only widens the query: whatever goes wrong with it, the search goes on
    // with the keyword alone.
    try {
      if (wait_for_backend_) wait_for_backend_();
      if (flag->is_set()) return cancelled;
      if (backend_) {
        Json reply = backend_->expand_paper_query(cleaned, MAX_EXPRESSIONS, "zh-CN");
        const Json& data = search::member(reply, "data");
        if (data.is_object()) {
          for (const auto& item : data.items()) expansion[item.key()] = item.value();
        }
      }
    } catch (const ai::BackendClientError&) {
    }

    const std::vector<std::string> expressions = expressions_of(cleaned, expansion["queries"]);
    std::vector<std::string> sources;
    auto note_source = [&](const std::string& name) {
      if (!name.empty() && std::find(sources.begin(), sources.end(), name) == sources.end()) sources.push_back(name);
    };
    // Outcomes stay alive for the whole call: a record without DOI and title is told apart by
    // its address, which must not be reused by a later outcome's record.
    std::vector<std::shared_ptr<const search::SearchOutcome>> outcomes;
    std::vector<Json> merged;
    std::set<std::string> seen;
    std::exception_ptr last_error;
    bool any_succeeded = false;

    for (const std::string& expression : expressions) {
      if (flag->is_set()) return cancelled;
      std::shared_ptr<const search::SearchOutcome> outcome;
      try {
        outcome = coordinator_->search(expression, limit, sort, source);
      } catch (const std::exception&) {
        last_error = std::current_exception();
      }
      if (flag->is_set()) return cancelled;
      if (!outcome) continue;
      any_succeeded = true;
      outcomes.push_back(outcome);
      note_source(outcome->source);
      for (const Json& record : outcome->results) {
        if (record.is_object() && seen.insert(search::paper_identity(record)).second) merged.push_back(record);
      }
    }

    if (merged.empty() && last_error && expressions.size() >= 2) {
      std::shared_ptr<const search::SearchOutcome> retried;
      try {
        retried = coordinator_->search(cleaned, limit, sort, source);
      } catch (const std::exception&) {
        // The error the user sees is the one that made the retry necessary.
      }
      if (flag->is_set()) return cancelled;
      if (!retried) return failure_of(last_error);
      note_source(retried->source);
      for (const Json& record : retried->results) {
        if (record.is_object()) merged.push_back(record);
      }
    }
    if (merged.empty() && last_error && !any_succeeded) return failure_of(last_error);

    const bool ai_used = is_true(expansion["ai_used"]);
    if (ai_used) {
      const Json& keywords_zh = expansion["keywords_zh"];
      const Json& keywords_en = expansion["keywords_en"];
      const Json expanded =
          query_match_terms(Json(std::vector<std::string>(expressions.begin() + 1, expressions.end())));
      for (Json& record : merged) {
        Json match =
            search::score_paper_match(cleaned, record, core_terms_for(record, keywords_zh, keywords_en), expanded);
        for (const auto& item : match.items()) record[item.key()] = item.value();
      }
      auto score = [](const Json& record) { return record["match_score"].get<int>(); };
      if (sort == "published") {
        std::stable_sort(merged.begin(), merged.end(), [&](const Json& a, const Json& b) {
          int year_a = year_value(a);
          int year_b = year_value(b);
          return year_a != year_b ? year_a > year_b : score(a) > score(b);
        });
      } else {
        std::stable_sort(merged.begin(), merged.end(),
                         [&](const Json& a, const Json& b) { return score(a) > score(b); });
      }
    }

    Json results = Json::array();
    for (size_t i = 0; i < merged.size() && i < static_cast<size_t>(limit); ++i) results.push_back(merged[i]);
    const size_t count = results.size();

    Json history = count ? history_->add(cleaned) : history_->get_all();
    std::string message;
    if (count == 0) {
      message = "没有找到相关论文，请尝试其他关键词";
    } else if (ai_used) {
      message =
          "AI 扩展 " + std::to_string(expressions.size()) + " 个检索式，找到 " + std::to_string(count) + " 篇论文";
    } else if (is_true(expansion["fallback"])) {
      message = "AI 扩展不可用，已使用普通检索，找到 " + std::to_string(count) + " 篇论文";
    } else {
      message = "已找到 " + std::to_string(count) + " 篇论文";
    }
    std::string source_names;
    for (const std::string& name : sources) source_names += (source_names.empty() ? "" : "、") + name;

    Json ai = Json::object();
    ai["used"] = ai_used;
    ai["fallback"] = is_true(expansion["fallback"]);
    ai["intent"] = json_text(expansion["intent"]);
    ai["keywords_zh"] = text_array_or_empty(expansion["keywords_zh"]);
    ai["keywords_en"] = text_array_or_empty(expansion["keywords_en"]);
    ai["queries"] = expressions;
    ai["explanation"] = json_text(expansion["explanation"]);

    Json answer = Json::object();
    answer["ok"] = true;
    answer["keyword"] = cleaned;
    answer["results"] = std::move(results);
    answer["history"] = std::move(history);
    answer["source"] = source_names.empty() ? source : source_names;
    answer["message"] = message;
    answer["ai"] = std::move(ai);
    return answer;
  } catch (const std::exception& error) {
    return ai_search_failure(error);
  }
}

}  // namespace mirandel::api
