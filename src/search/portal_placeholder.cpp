/*
 * Refuses every search: a blank keyword with ValidationError, any other with KorvaneError.
 */
#include "search/portal_placeholder.h"

#include "search/korvane_errors.h"

namespace mirandel::search {

Json PortalPlaceholder::search(const std::string& keyword, int, const std::string&) {
  prepare_search_keyword(keyword);
  throw KorvaneError(PORTAL_NOT_AVAILABLE);
}

}  // namespace mirandel::search
