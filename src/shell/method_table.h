#pragma once
// The method table: each name the page (or the headless driver) may call, bound to the
// service member that serves it. Binding deduces the member's argument count, and the
// page's positional arguments are passed in order, a missing one as null; so no argument
// index is ever written by hand.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/desktop_api.h"

namespace mirandel::shell {

using MethodInvoker = Json (*)(DesktopApi& api, const Json& args);

struct MethodEntry {
  std::string_view name;
  MethodInvoker invoke;  // null: the feature is not in this build yet
  int arity = -1;        // positional parameters of the bound member; -1 when not provided
};

namespace method_binding {

template <typename Member>
struct MemberTraits;

template <typename Service, typename... Params>
struct MemberTraits<Json (Service::*)(Params...)> {
  using ServiceType = Service;
  static constexpr size_t ARITY = sizeof...(Params);
  // Every argument arrives as a JSON value, as the page sent it.
  static_assert((std::is_same_v<Params, const Json&> && ...), "service methods take const Json& arguments");
};

// Positional argument `i`, or null when the caller passed fewer.
inline Json arg(const Json& args, size_t i) { return i < args.size() ? args[i] : Json(); }

template <auto Member, size_t... I>
Json invoke(DesktopApi& api, const Json& args, std::index_sequence<I...>) {
  using Service = typename MemberTraits<decltype(Member)>::ServiceType;
  return (api.service<Service>().*Member)(arg(args, I)...);
}

template <auto Member>
Json invoke_member(DesktopApi& api, const Json& args) {
  return invoke<Member>(api, args, std::make_index_sequence<MemberTraits<decltype(Member)>::ARITY>{});
}

}  // namespace method_binding

// `name` served by the service member `Member`.
template <auto Member>
constexpr MethodEntry bind(std::string_view name) {
  return {name, &method_binding::invoke_member<Member>,
          static_cast<int>(method_binding::MemberTraits<decltype(Member)>::ARITY)};
}

// `name` listed but not built yet: it answers that the feature is not provided.
constexpr MethodEntry not_provided(std::string_view name) { return {name, nullptr}; }

// True when no name appears twice and no member is bound twice.
template <size_t N>
constexpr bool entries_are_distinct(const std::array<MethodEntry, N>& entries) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (entries[i].name == entries[j].name) return false;
      if (entries[i].invoke && entries[i].invoke == entries[j].invoke) return false;
    }
  }
  return true;
}

// The methods the page may call, in order.
std::span<const MethodEntry> exposed_methods();
// Methods that only the headless driver may call (never the page).
std::span<const MethodEntry> internal_methods();
// The entry named `name` in `table`, or null.
const MethodEntry* find_method(std::span<const MethodEntry> table, std::string_view name);

}  // namespace mirandel::shell
