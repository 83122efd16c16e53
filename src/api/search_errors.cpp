/*
 * Sorts an exception raised by a paper search into a kind and a message by testing its dynamic
 * type from top to bottom. The first match wins, so a derived type has to be tested before its
 * base, or the broader answer would hide it.
 */
#include "api/search_errors.h"

#include <stdexcept>
#include <typeinfo>

#include "core/errors.h"
#include "core/log.h"
#include "search/korvane_errors.h"
#include "search/paper_record.h"

namespace mirandel::api {

SearchErrorAnswer search_error_answer(const std::exception& error) {
  // Most specific kinds first: the portal's errors are KorvaneErrors too.
  if (dynamic_cast<const search::NetworkUnavailable*>(&error)) return {"network", error.what()};
  if (dynamic_cast<const search::LoginRequired*>(&error)) return {"login", error.what()};
  if (dynamic_cast<const search::SearchTimeout*>(&error)) return {"timeout", error.what()};
  if (dynamic_cast<const search::SiteLayoutChanged*>(&error)) return {"layout", error.what()};
  if (dynamic_cast<const search::PortalNotSetUp*>(&error)) return {"not_set_up", error.what()};
  if (dynamic_cast<const search::KorvaneError*>(&error)) return {"search", error.what()};
  if (dynamic_cast<const search::ProviderUnavailable*>(&error)) return {"network", error.what()};
  if (dynamic_cast<const ValidationError*>(&error) || dynamic_cast<const std::invalid_argument*>(&error))
    return {"search", error.what()};
  // The real type and text go to the log alone; the caller gets a fixed sentence, so what() of an
  // unexpected error never reaches the page.
  log::warning(std::string("paper search failed with ") + typeid(error).name() + ": " + error.what());
  return {"unexpected", "检索过程中发生未知错误，请重新启动软件后再试"};
}

}  // namespace mirandel::api
