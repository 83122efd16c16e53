#pragma once
// Stand-in for the favorites store until it is built: no entries.
#include "core/json.h"

namespace mirandel::search {

class FavoritesStore {
 public:
  explicit FavoritesStore(int limit = 500) : limit_(limit) {}
  Json all() const { return Json::array(); }
  int limit() const { return limit_; }

 private:
  int limit_;
};

}  // namespace mirandel::search
