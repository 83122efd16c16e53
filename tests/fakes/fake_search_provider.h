#pragma once
// A scripted search provider: answers fixed records or throws a given error, and remembers
// how it was called. Safe to call from several threads (the mixed search does).
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "search/paper_record.h"

namespace mirandel::testing {

struct ProviderCall {
  std::string keyword;
  int limit = 0;
  std::string sort;
};

class FakeSearchProvider : public search::SearchProvider {
 public:
  FakeSearchProvider() = default;
  explicit FakeSearchProvider(Json records) : records_(std::move(records)) {}

  // Later calls answer these records.
  void answer(Json records);
  // Later calls throw what `raise` throws.
  void fail_with(std::function<void()> raise);
  // Later calls wait this long before answering.
  void delay(std::chrono::milliseconds wait);

  Json search(const std::string& keyword, int limit, const std::string& sort) override;

  std::vector<ProviderCall> calls() const;
  size_t call_count() const { return calls().size(); }

 private:
  mutable std::mutex mutex_;
  Json records_ = Json::array();
  std::function<void()> raise_;
  std::chrono::milliseconds delay_{0};
  std::vector<ProviderCall> calls_;
};

// A usable paper record (real authors and abstract).
Json usable_paper(const std::string& title, const std::string& detail_url = "", const std::string& source = "");

}  // namespace mirandel::testing
