#pragma once
// The method table: each name the page (or the headless driver) may call, bound to the
// service member that serves it. Binding deduces the member's argument count and parameter
// types, and the page's positional arguments are passed in order, a missing one as null and
// each converted to the type the member declares; so no argument index or conversion is ever
// written by hand.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "api/answers.h"
#include "core/errors.h"
#include "shell/desktop_api.h"

namespace mirandel::shell {

using MethodInvoker = Json (*)(DesktopApi& api, const Json& args);

struct MethodEntry {
  std::string_view name;
  MethodInvoker invoke;  // null: the feature is not in this build yet
  int arity = -1;        // positional parameters of the bound member; -1 when not provided
};

namespace method_binding {

// The refusal of an argument of the wrong JSON type; `position` counts from 1.
ValidationError wrong_type(size_t position, const char* expected);

// How a positional argument becomes a parameter of type T (const and reference removed). Null
// or a missing argument reads as the type's empty value; any other JSON type than the one
// expected is refused. Only the types specialised here can be bound.
template <typename T>
struct Parameter;

// The value as the page sent it, for parameters the service reads loosely itself.
template <>
struct Parameter<Json> {
  using Held = const Json&;
  static const Json& from(const Json& value, size_t) { return value; }
};

template <>
struct Parameter<std::string> {
  using Held = std::string;
  static std::string from(const Json& value, size_t position) {
    if (value.is_null()) return {};
    if (!value.is_string()) throw wrong_type(position, "文本");
    return value.get<std::string>();
  }
};

// Null or missing is no value at all, which the service tells apart from an empty text.
template <>
struct Parameter<std::optional<std::string>> {
  using Held = std::optional<std::string>;
  static std::optional<std::string> from(const Json& value, size_t position) {
    if (value.is_null()) return std::nullopt;
    return Parameter<std::string>::from(value, position);
  }
};

template <>
struct Parameter<bool> {
  using Held = bool;
  static bool from(const Json& value, size_t position) {
    if (value.is_null()) return false;
    if (!value.is_boolean()) throw wrong_type(position, "真或假");
    return value.get<bool>();
  }
};

// A JSON integer that fits the type; fractions, text and numbers out of range are refused.
template <std::integral T>
struct Parameter<T> {
  using Held = T;
  static T from(const Json& value, size_t position) {
    if (value.is_null()) return 0;
    if (value.is_number_unsigned()) {
      auto number = value.get<std::uint64_t>();
      if (std::in_range<T>(number)) return static_cast<T>(number);
    } else if (value.is_number_integer()) {
      auto number = value.get<std::int64_t>();
      if (std::in_range<T>(number)) return static_cast<T>(number);
    }
    throw wrong_type(position, "整数");
  }
};

template <typename Declared>
using ParameterOf = Parameter<std::remove_cvref_t<Declared>>;

// What a table entry may name: a service member, or a function taking the service first.
// Either answers with a JSON value.
template <typename Function>
struct FunctionTraits;

template <typename Service, typename... Params>
struct FunctionTraits<Json (Service::*)(Params...)> {
  using ServiceType = Service;
  using Parameters = std::tuple<Params...>;
};

template <typename Service, typename... Params>
struct FunctionTraits<Json (*)(Service&, Params...)> {
  using ServiceType = Service;
  using Parameters = std::tuple<Params...>;
};

// The function behind `Member`: the member or function itself, or the one held by the constant
// it points to (a service's method declared as a constant, such as an api::store_change).
template <auto Member>
constexpr auto function_of() {
  using Type = decltype(Member);
  if constexpr (std::is_pointer_v<Type> && std::is_pointer_v<std::remove_pointer_t<Type>>) {
    return *Member;
  } else {
    return Member;
  }
}

template <auto Member>
struct MemberTraits : FunctionTraits<decltype(function_of<Member>())> {
  static constexpr auto FUNCTION = function_of<Member>();
  static constexpr size_t ARITY = std::tuple_size_v<typename MemberTraits::Parameters>;
};

// Positional argument `i`, or null when the caller passed fewer.
inline const Json& arg(const Json& args, size_t i) {
  static const Json missing;
  return i < args.size() ? args[i] : missing;
}

template <auto Member, typename Service, size_t... I>
Json convert_and_call(Service& service, const Json& args, std::index_sequence<I...>) {
  using Traits = MemberTraits<Member>;
  using Parameters = typename Traits::Parameters;
  using Values = std::tuple<typename ParameterOf<std::tuple_element_t<I, Parameters>>::Held...>;
  std::optional<Values> values;
  try {
    // Braces convert left to right, so the first wrong argument is the one named.
    values.emplace(Values{ParameterOf<std::tuple_element_t<I, Parameters>>::from(arg(args, I), I + 1)...});
  } catch (const ValidationError& refused) {
    return api::failure(refused.what());
  }
  // Outside the try: the service's own errors reach the caller as they always did.
  return std::apply(
      [&service](auto&&... value) {
        return std::invoke(Traits::FUNCTION, service, std::forward<decltype(value)>(value)...);
      },
      std::move(*values));
}

// Calls `Member` on `service` with the page's positional arguments converted to its declared
// parameter types; a refused argument answers ok false with the refusal, without calling.
template <auto Member>
Json call_with(typename MemberTraits<Member>::ServiceType& service, const Json& args) {
  return convert_and_call<Member>(service, args, std::make_index_sequence<MemberTraits<Member>::ARITY>{});
}

template <auto Member>
Json invoke_member(DesktopApi& api, const Json& args) {
  return call_with<Member>(api.service<typename MemberTraits<Member>::ServiceType>(), args);
}

}  // namespace method_binding

// `name` served by `Member`: a service member, or a function taking the service first.
template <auto Member>
constexpr MethodEntry bind(std::string_view name) {
  return {name, &method_binding::invoke_member<Member>, static_cast<int>(method_binding::MemberTraits<Member>::ARITY)};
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
