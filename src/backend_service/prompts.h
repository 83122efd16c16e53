#pragma once
// What the model is asked for each operation and how its JSON answer is checked and brought
// into the shape the callers read.
#include <optional>
#include <string>

#include "core/json.h"

namespace mirandel::backend_service::prompts {

// The system prompt of the JSON operation at `path` (a service path such as
// "/api/v1/papers/summarize"); "" when the operation asks no model.
std::string system_prompt(const std::string& path);
// The request as the model sees it: the caller's input, long texts cut to what a prompt holds.
std::string user_prompt(const std::string& path, const Json& request);
// The model's answer checked and normalised for `path`; nothing and a Chinese `problem` when
// it lacks what the callers read.
std::optional<Json> check_answer(const std::string& path, const Json& answer, const Json& request,
                                 std::string& problem);

// The messages of a course chat: instructions, the labelled context, the recent history and
// the question.
Json chat_messages(const Json& request);

}  // namespace mirandel::backend_service::prompts
