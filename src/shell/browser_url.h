#pragma once
#include <string_view>

namespace mirandel::shell {

// Whether an address may be opened in the in-app browser: public http(s) pages only, never
// local names, private or reserved addresses, or addresses carrying credentials.
bool is_safe_browser_url(std::string_view value);

}  // namespace mirandel::shell
