#pragma once
// Stand-in for the search-history store until it is built: no entries.
#include "core/json.h"

namespace mirandel::search {

class HistoryStore {
 public:
  explicit HistoryStore(int limit = 50) : limit_(limit) {}
  Json all() const { return Json::array(); }
  int limit() const { return limit_; }

 private:
  int limit_;
};

}  // namespace mirandel::search
