#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shell/desktop_api.h"

namespace mirandel::shell {

using MethodHandler = std::function<Json(DesktopApi& api, const Json& args)>;

struct MethodEntry {
  const char* name;
  MethodHandler handler;  // empty: the feature is not in this build yet
};

// The methods the page may call, in order.
const std::vector<MethodEntry>& exposed_methods();
// Methods of the object that only the headless driver may call (never the page).
const std::vector<MethodEntry>& internal_methods();

}  // namespace mirandel::shell
