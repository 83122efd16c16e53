#pragma once
// Holds the portal's place among the providers until the portal adapter exists, so that the
// coordinator's fallback and mixed modes already run their portal branches.
#include <string>

#include "search/paper_record.h"

namespace mirandel::search {

class PortalPlaceholder : public SearchProvider {
 public:
  // Always fails with KorvaneError PORTAL_NOT_AVAILABLE.
  Json search(const std::string& keyword, int limit, const std::string& sort) override;
};

inline constexpr const char* PORTAL_NOT_AVAILABLE = "Korvane 门户检索暂未开放，请改用其他数据源";

}  // namespace mirandel::search
