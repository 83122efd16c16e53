#pragma once
// The base of the services whose methods change the workspace: they reach the store and
// answer through the envelope rules of a change. A method that only hands its arguments to one
// store change and answers with a fixed message is not written by hand: the service declares it
// with store_change, and the method table binds that.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include "api/answers.h"

namespace mirandel::api {

// A text fixed at compile time, so that a success message can be a template argument.
template <size_t N>
struct FixedText {
  char chars[N];
  constexpr FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }
};

template <typename Service, auto StoreMember, FixedText Message, typename StoreMemberType>
struct StoreChange;

class WorkspaceService {
 protected:
  explicit WorkspaceService(std::shared_ptr<WorkspaceEnvelope> envelope) : envelope_(std::move(envelope)) {}

  workspace::WorkspaceStore& store() { return envelope_->store(); }

  // Runs `operation`, a store change whose result is not used, under the envelope rules of a
  // change: the answer carries the projects after it and `success_message`.
  template <typename Operation>
  Json change(Operation&& operation, const std::string& success_message) {
    return envelope_->change([&] { operation(); }, success_message);
  }

  std::shared_ptr<WorkspaceEnvelope> envelope_;

  template <typename Service, auto StoreMember, FixedText Message, typename StoreMemberType>
  friend struct StoreChange;
};

// The method of `Service` that passes its arguments, typed as the store member declares them,
// to `StoreMember` and answers with `Message`.
template <typename Service, auto StoreMember, FixedText Message, typename Result, typename... Params>
struct StoreChange<Service, StoreMember, Message, Result (workspace::WorkspaceStore::*)(Params...)> {
  static Json answer(Service& service, const std::remove_cvref_t<Params>&... args) {
    WorkspaceService& base = service;
    return base.change([&] { (base.store().*StoreMember)(args...); }, Message.chars);
  }
};

template <typename Service, auto StoreMember, FixedText Message>
inline constexpr auto store_change = &StoreChange<Service, StoreMember, Message, decltype(StoreMember)>::answer;

}  // namespace mirandel::api
