/*
 * Answers the page's calls about search history and favorites, and hands addresses to the
 * desktop's opener. Successful changes to the favorites return the list as it stands afterwards,
 * so the page can redraw without asking again. Store errors caught here become failure answers
 * with a message for the page. Addresses are checked before the opener is called, and its result
 * becomes `ok`.
 */
#include "api/reading_lists_service.h"

#include "api/answers.h"
#include "core/errors.h"
#include "core/text.h"
#include "search/paper_urls.h"
#include "search/portal_address.h"

namespace mirandel::api {

ReadingListsService::ReadingListsService(std::shared_ptr<search::HistoryStore> history,
                                         std::shared_ptr<search::FavoritesStore> favorites, DefaultProgramOpener open)
    : history_(std::move(history)), favorites_(std::move(favorites)), open_(std::move(open)) {}

Json ReadingListsService::get_history() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["history"] = history_->get_all();
  return answer;
}

Json ReadingListsService::clear_history() {
  try {
    history_->clear();
  } catch (const IoError&) {
    return failure("无法清空历史记录，请检查文件权限");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  // The store has cleared without an IoError, so the empty list is written directly instead of
  // being read back.
  answer["history"] = Json::array();
  return answer;
}

Json ReadingListsService::get_favorites() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["favorites"] = favorites_->get_all();
  return answer;
}

Json ReadingListsService::toggle_favorite(const Json& paper) {
  if (!paper.is_object()) return failure("收藏信息无效");
  Json answer = Json::object();
  try {
    // The current state picks the direction: a saved paper is removed, any other is added. Check
    // and change are separate store calls; if the list changes in between, `removed` or `added`
    // comes back false and selects the other message, while `saved` still tells the end state.
    if (favorites_->contains(paper)) {
      auto [removed, entries] = favorites_->remove(paper);
      answer["ok"] = true;
      answer["saved"] = false;
      answer["favorites"] = std::move(entries);
      answer["message"] = removed ? "已取消收藏" : "该论文不在收藏中";
    } else {
      auto [added, entries] = favorites_->add(paper);
      answer["ok"] = true;
      answer["saved"] = true;
      answer["favorites"] = std::move(entries);
      answer["message"] = added ? "已收藏论文" : "该论文已收藏";
    }
  } catch (const Error&) {
    // Write failures and the refusal of a paper without link and title alike.
    return failure("无法保存收藏，请检查本机文件权限");
  }
  return answer;
}

Json ReadingListsService::set_reading_status(const Json& paper, const std::string& status, const Json& progress) {
  if (!paper.is_object()) return failure("论文信息无效");
  try {
    auto [updated, entries] = favorites_->set_reading_status(paper, status, progress);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["favorites"] = std::move(entries);
    // A paper that is not a favorite still gives ok true; only the message tells the page that
    // nothing was updated.
    answer["message"] = updated ? "阅读状态已更新" : "该论文不在收藏中";
    return answer;
  } catch (const IoError&) {
    return failure("无法保存阅读状态，请检查本机文件权限");
  }
}

Json ReadingListsService::open_url(const std::string& url) {
  // The trimmed text is both checked and opened, so the browser gets exactly the address that
  // passed. Passing either of the two checks is enough.
  std::string address = text::trim(url);
  if (!search::is_safe_paper_url(address) && !search::is_safe_fulltext_url(address))
    return failure("该论文详情链接暂不可用");
  bool opened = open_(address);
  Json answer = Json::object();
  answer["ok"] = opened;
  answer["message"] = opened ? "已在默认浏览器中打开" : "无法打开默认浏览器";
  return answer;
}

Json ReadingListsService::open_login() {
  search::PortalAddress portal = search::PortalAddress::from_settings();
  // An unusable address ends here with the portal's own explanation, before the opener is called.
  if (!portal.usable()) return failure(portal.problem());
  bool opened = open_(portal.explore_url());
  Json answer = Json::object();
  answer["ok"] = opened;
  answer["message"] = opened ? "已在系统浏览器打开 Korvane 官网" : "无法打开系统浏览器";
  return answer;
}

}  // namespace mirandel::api
