#pragma once
// A search provider that holds every call until the test opens its gate: a slow provider
// whose slowness the test controls, so that work can be done "while a search runs" without
// relying on timing.
#include <condition_variable>
#include <mutex>

#include "search/paper_record.h"

namespace mirandel::testing {

class GatedSearchProvider : public search::SearchProvider {
 public:
  explicit GatedSearchProvider(Json records = Json::array()) : records_(std::move(records)) {}
  ~GatedSearchProvider() override { open(); }

  // Blocks until the gate is open, then answers the records.
  Json search(const std::string& keyword, int limit, const std::string& sort) override;

  // Returns once a call is waiting at the gate (or has passed it).
  void wait_until_entered();
  // Lets every waiting and later call through.
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  Json records_;
};

}  // namespace mirandel::testing
