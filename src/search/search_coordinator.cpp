#include "search/search_coordinator.h"

#include <condition_variable>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "search/korvane_errors.h"

namespace mirandel::search {

namespace {

// The portal drives a window and serialises itself, so the mixed mode asks it only when its
// turn comes; every other provider may be asked ahead of its turn.
constexpr std::string_view PORTAL_SOURCE = "korvane";

std::shared_ptr<const SearchOutcome> outcome(Json results, std::string source, std::string message) {
  auto made = std::make_shared<SearchOutcome>();
  made->results = std::move(results);
  made->source = std::move(source);
  made->message = std::move(message);
  return made;
}

void label_records(Json& records, const std::string& label) {
  for (Json& record : records) {
    if (!record.contains("source") || json_text(record["source"]).empty()) record["source"] = label;
  }
}

std::string count_text(const Json& records) { return std::to_string(records.size()); }

// A provider's records, or the failure that took their place; `fault` when that failure is a
// fault in the program rather than one the provider is expected to raise.
struct Answer {
  std::optional<Json> records;
  std::exception_ptr failure;
  bool fault = false;
};

// The exception being handled, as an answer; only inside a catch handler.
Answer failed() { return {std::nullopt, std::current_exception()}; }

Answer faulted(std::exception_ptr failure) { return {std::nullopt, std::move(failure), true}; }

// Whether the failure is the portal's missing address.
bool portal_not_set_up(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PortalNotSetUp&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Runs `query`, a request to the provider `key`. Providers fail with their own kinds (the
// search errors, the portal's, ValidationError for a blank keyword). Anything else is a fault
// in the program rather than in the service, so it is logged with its type; one of no standard
// type is carried on as a runtime_error, so that whoever answers it can read it.
Answer ask(std::string_view key, const std::function<Json()>& query) {
  try {
    return {query(), nullptr};
  } catch (const PaperSearchError&) {
    return failed();
  } catch (const KorvaneError&) {
    return failed();
  } catch (const ValidationError&) {
    return failed();
  } catch (const std::exception& error) {
    log::error("search: " + source_label(key) + " failed with " + typeid(error).name() + ": " + error.what());
    return faulted(std::current_exception());
  } catch (...) {
    log::error("search: " + source_label(key) + " failed with an exception of unknown type");
    return faulted(
        std::make_exception_ptr(std::runtime_error(source_label(key) + " failed with an exception of unknown type")));
  }
}

// One provider call of a mixed search, answered on the query pool.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<Json> records;

  void finish(std::optional<Json> answer) {
    std::lock_guard<std::mutex> lock(mutex);
    records = std::move(answer);
    done = true;
    finished.notify_all();
  }
  // The records, or nothing when the call failed.
  std::optional<Json> wait() {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [this] { return done; });
    return std::move(records);
  }
};

std::optional<Json> ask_for_mixed(const std::string& key, SearchProvider& provider, const std::string& keyword,
                                  int limit) {
  return ask(key, [&] { return provider.search(keyword, limit, "relevance"); }).records;
}

}  // namespace

SearchCoordinator::SearchCoordinator(ProviderMap providers, std::string primary, std::string fallback,
                                     double cache_ttl_seconds, size_t cache_size, std::function<double()> clock)
    : providers_(std::move(providers)),
      primary_(std::move(primary)),
      fallback_(std::move(fallback)),
      cache_ttl_seconds_(cache_ttl_seconds),
      cache_size_(cache_size),
      clock_(clock ? std::move(clock) : std::function<double()>(monotonic_seconds)) {}

std::shared_ptr<SearchProvider> SearchCoordinator::provider(const std::string& key) const {
  for (const auto& [k, p] : providers_) {
    if (k == key) return p;
  }
  return nullptr;
}

std::shared_ptr<const SearchOutcome> SearchCoordinator::search(const std::string& keyword, int limit,
                                                               const std::string& sort, const std::string& source) {
  limit = normalize_search_limit(limit);
  std::string clean_sort = sort == "published" ? "published" : "relevance";
  std::string clean_source = text::casefold(text::trim(source));
  if (clean_source.empty()) clean_source = "auto";

  CacheKey key{text::casefold(text::collapse(keyword)), limit, clean_sort, clean_source};
  if (auto hit = cached(key)) return hit;

  std::shared_ptr<const SearchOutcome> result;
  if (clean_source == "hybrid") {
    result = mixed(keyword, limit);
  } else if (clean_source != "auto") {
    result = single(clean_source, keyword, limit);
  } else {
    result = automatic(keyword, limit, clean_sort);
  }
  if (!result->results.empty()) store(key, result);
  return result;
}

std::shared_ptr<const SearchOutcome> SearchCoordinator::single(const std::string& key, const std::string& keyword,
                                                               int limit) {
  auto chosen = provider(key);
  if (!chosen) throw ProviderUnavailable("未知的数据源：" + key);
  std::string label = source_label(key);
  Answer answer = ask(key, [&] { return filter_usable_results(chosen->search(keyword, limit, "relevance"), limit); });
  if (!answer.records) {
    // Only a provider out of reach reads as one: a fault of the program reaches the caller as
    // the fault it is, and a portal with no address as not set up, so the page can ask for it.
    if (answer.fault || portal_not_set_up(answer.failure)) std::rethrow_exception(answer.failure);
    throw ProviderUnavailable(label + " 暂时无法连接，请稍后重试或改用其他数据源");
  }
  Json records = std::move(*answer.records);
  label_records(records, label);
  if (records.empty()) return outcome(Json::array(), key, label + " 未找到相关论文，请尝试更具体的关键词");
  std::string message = label + " 找到 " + count_text(records) + " 篇相关论文";
  return outcome(std::move(records), key, std::move(message));
}

std::shared_ptr<const SearchOutcome> SearchCoordinator::automatic(const std::string& keyword, int limit,
                                                                  const std::string& sort) {
  std::string primary_label = source_label(primary_);
  std::string fallback_label = source_label(fallback_);

  // An unknown primary counts as a failed one.
  std::optional<Json> found;
  if (auto first = provider(primary_)) {
    found = ask(primary_, [&] { return filter_usable_results(first->search(keyword, limit, sort), limit); }).records;
  }
  bool primary_failed = !found;
  if (found && !found->empty()) {
    Json records = std::move(*found);
    label_records(records, primary_label);
    std::string message = primary_label + " 找到 " + count_text(records) + " 篇相关论文";
    return outcome(std::move(records), primary_, std::move(message));
  }

  Answer answer;
  if (auto second = provider(fallback_)) {
    answer = ask(fallback_, [&] { return filter_usable_results(second->search(keyword, limit, "relevance"), limit); });
  } else {
    answer.failure = std::make_exception_ptr(ProviderUnavailable("未知的数据源：" + fallback_));
  }
  if (!answer.records) {
    if (primary_failed) {
      throw ProviderUnavailable(primary_label + " 与 " + fallback_label + " 当前均不可用，请检查网络后重试");
    }
    std::rethrow_exception(answer.failure);
  }
  Json records = std::move(*answer.records);
  label_records(records, fallback_label);
  if (!records.empty()) {
    std::string notice =
        primary_label + (primary_failed ? " 连接失败" : " 无结果") + "，已自动切换至 " + fallback_label;
    std::string message = notice + "，找到 " + count_text(records) + " 篇论文";
    return outcome(std::move(records), fallback_, std::move(message));
  }
  return outcome(Json::array(), primary_label + " + " + fallback_label,
                 "两个数据源均未找到相关论文，请尝试更具体的关键词");
}

std::shared_ptr<const SearchOutcome> SearchCoordinator::mixed(const std::string& keyword, int limit) {
  // Every provider but the portal is asked at once; the answers are still merged strictly in
  // map order, so the outcome is the one of asking them one after another. A query holds only
  // what it shares with the search, never the coordinator: one that outlives its search may
  // still run while the coordinator is being destroyed.
  std::vector<std::shared_ptr<PendingCall>> pending(providers_.size());
  for (size_t i = 0; i < providers_.size(); ++i) {
    if (providers_[i].first == PORTAL_SOURCE || !providers_[i].second) continue;
    auto call = std::make_shared<PendingCall>();
    try {
      query_pool_.submit([call, key = providers_[i].first, provider = providers_[i].second, keyword, limit] {
        call->finish(ask_for_mixed(key, *provider, keyword, limit));
      });
      pending[i] = std::move(call);
    } catch (const std::system_error&) {
      // No thread to spare: this provider is asked in its turn instead.
    }
  }

  Json merged = Json::array();
  std::set<std::string> taken;
  std::vector<std::string> answering;
  for (size_t i = 0; i < providers_.size(); ++i) {
    if (static_cast<int>(merged.size()) >= limit) break;
    const auto& [key, chosen] = providers_[i];
    if (!chosen) continue;
    std::optional<Json> answer = pending[i] ? pending[i]->wait() : ask_for_mixed(key, *chosen, keyword, limit);
    if (!answer) continue;
    Json records = filter_usable_results(*answer, limit);
    if (records.empty()) continue;

    std::string label = source_label(key);
    answering.push_back(label);
    for (Json& record : records) {
      if (static_cast<int>(merged.size()) >= limit) break;
      if (!record.contains("source") || json_text(record["source"]).empty()) record["source"] = label;
      std::string link = record.contains("detail_url") ? json_text(record["detail_url"]) : "";
      std::string duplicate_key =
          text::casefold(!link.empty() ? link : (record.contains("title") ? json_text(record["title"]) : ""));
      if (!taken.insert(duplicate_key).second) continue;
      merged.push_back(std::move(record));
    }
  }

  if (merged.empty()) {
    return outcome(Json::array(), "hybrid", "混合检索未找到相关论文（全部数据源均无结果或暂时不可用）");
  }
  std::string sources;
  for (const std::string& label : answering) sources += (sources.empty() ? "" : "、") + label;
  std::string message = "混合检索（" + sources + "）找到 " + count_text(merged) + " 篇相关论文";
  return outcome(std::move(merged), "hybrid", std::move(message));
}

std::shared_ptr<const SearchOutcome> SearchCoordinator::cached(const CacheKey& key) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  auto it = cache_.find(key);
  if (it == cache_.end() || clock_() - it->second.stored_at >= cache_ttl_seconds_) return nullptr;
  return it->second.outcome;
}

void SearchCoordinator::store(const CacheKey& key, std::shared_ptr<const SearchOutcome> result) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  cache_[key] = CacheEntry{clock_(), std::move(result)};
  store_order_.push_back(key);
  if (store_order_.size() > cache_size_) {
    cache_.erase(store_order_.front());
    store_order_.pop_front();
  }
}

}  // namespace mirandel::search
