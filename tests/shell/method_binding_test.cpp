// The method table's binder: the page's positional JSON arguments become the parameter types a
// service member declares, and a wrong JSON type is refused with the same answer shape as any
// other refusal, without calling the member.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.h"
#include "shell/method_table.h"

using namespace mirandel;
using shell::method_binding::call_with;

namespace {

// The value keeps its JSON type, so a number 42 and a text "42" compare as different and an
// unwanted conversion shows up.
Json received(Json value) { return Json{{"ok", true}, {"received", std::move(value)}}; }

// A service with one member for each parameter type the binder converts to; each answers with
// what it was given.
struct Probe {
  Json text(const std::string& value) { return received(value); }
  Json text_by_value(std::string value) { return received(value); }
  // An absent value is answered as null, which lets the cases tell it apart from an empty text. A
  // plain text parameter cannot make that difference.
  Json optional_text(const std::optional<std::string>& value) { return received(value ? Json(*value) : Json()); }
  Json integer(int value) { return received(value); }
  // A narrow unsigned type gives the range check two near edges: 65535 fits, while 65536 and -1 do
  // not.
  Json small_count(std::uint16_t value) { return received(value); }
  Json flag(bool value) { return received(value); }
  Json json(const Json& value) { return received(value); }
  Json json_by_value(Json value) { return received(std::move(value)); }
  Json text_and_integer(const std::string& first, std::int64_t second) {
    return received(Json::array({first, second}));
  }
  // It throws whatever it is given, so an answer that comes back without an exception proves the
  // member was not called.
  Json refuses_itself(const std::string&) { throw ValidationError("服务自己的拒绝"); }

  // The service comes in as an ordinary first parameter here, so the binder has to supply it and
  // take only the text from the page.
  static Json free_text(Probe&, const std::string& value) { return received("free:" + value); }
  // A method declared as a constant holding a function, as store forwarders are.
  static constexpr auto held_text = &Probe::free_text;
};

Json refused(const std::string& message) { return Json{{"ok", false}, {"message", message}}; }

using Invoker = Json (*)(Probe&, const Json&);

// An empty list stands for a page that passed nothing, and each parameter type then has to fall
// back to its own empty value.
const Json MISSING_ARGUMENTS = Json::array();
// Positions in these messages count from 1, as a person would, although the JSON array counts from
// 0.
const char* const TEXT = "第 1 个参数应为文本";
const char* const INTEGER = "第 1 个参数应为整数";
const char* const BOOLEAN = "第 1 个参数应为真或假";

}  // namespace

TEST(MethodBinding, ConvertsEachArgumentToTheDeclaredType) {
  struct Case {
    const char* name;
    // Each use of `call_with` for a different member is a function with this same signature, so
    // members with different parameters fit into one table.
    Invoker invoke;
    Json args;
    Json expected;
  };
  // Null and missing arguments act alike and give an empty text, 0, false, no value or a null
  // Json, depending on the parameter. Other types are not converted: "42" is no integer and 1 is
  // no boolean. Integers must also fit the declared type, so 2 to the power of 40, which is
  // 1099511627776, is refused where a 32-bit `int` ends at 2147483647.
  const Case cases[] = {
      {"text", &call_with<&Probe::text>, Json::array({"甲"}), received("甲")},
      {"text: empty", &call_with<&Probe::text>, Json::array({""}), received("")},
      {"text: null", &call_with<&Probe::text>, Json::array({nullptr}), received("")},
      {"text: missing", &call_with<&Probe::text>, MISSING_ARGUMENTS, received("")},
      {"text: number", &call_with<&Probe::text>, Json::array({5}), refused(TEXT)},
      {"text: boolean", &call_with<&Probe::text>, Json::array({true}), refused(TEXT)},
      {"text: array", &call_with<&Probe::text>, Json::array({Json::array({"甲"})}), refused(TEXT)},
      {"text: object", &call_with<&Probe::text>, Json::array({Json::object()}), refused(TEXT)},
      {"text by value", &call_with<&Probe::text_by_value>, Json::array({"乙"}), received("乙")},
      {"text by value: number", &call_with<&Probe::text_by_value>, Json::array({1.5}), refused(TEXT)},

      {"optional text", &call_with<&Probe::optional_text>, Json::array({"甲"}), received("甲")},
      {"optional text: empty", &call_with<&Probe::optional_text>, Json::array({""}), received("")},
      {"optional text: null", &call_with<&Probe::optional_text>, Json::array({nullptr}), received(nullptr)},
      {"optional text: missing", &call_with<&Probe::optional_text>, MISSING_ARGUMENTS, received(nullptr)},
      {"optional text: number", &call_with<&Probe::optional_text>, Json::array({0}), refused(TEXT)},

      {"integer", &call_with<&Probe::integer>, Json::array({42}), received(42)},
      {"integer: negative", &call_with<&Probe::integer>, Json::array({-7}), received(-7)},
      {"integer: null", &call_with<&Probe::integer>, Json::array({nullptr}), received(0)},
      {"integer: missing", &call_with<&Probe::integer>, MISSING_ARGUMENTS, received(0)},
      {"integer: text", &call_with<&Probe::integer>, Json::array({"42"}), refused(INTEGER)},
      {"integer: fraction", &call_with<&Probe::integer>, Json::array({2.5}), refused(INTEGER)},
      {"integer: boolean", &call_with<&Probe::integer>, Json::array({true}), refused(INTEGER)},
      {"integer: too large", &call_with<&Probe::integer>, Json::array({std::int64_t{1} << 40}), refused(INTEGER)},
      {"unsigned: largest", &call_with<&Probe::small_count>, Json::array({65535}), received(65535)},
      {"unsigned: too large", &call_with<&Probe::small_count>, Json::array({65536}), refused(INTEGER)},
      {"unsigned: negative", &call_with<&Probe::small_count>, Json::array({-1}), refused(INTEGER)},

      {"flag", &call_with<&Probe::flag>, Json::array({true}), received(true)},
      {"flag: false", &call_with<&Probe::flag>, Json::array({false}), received(false)},
      {"flag: null", &call_with<&Probe::flag>, Json::array({nullptr}), received(false)},
      {"flag: missing", &call_with<&Probe::flag>, MISSING_ARGUMENTS, received(false)},
      {"flag: number", &call_with<&Probe::flag>, Json::array({1}), refused(BOOLEAN)},
      {"flag: text", &call_with<&Probe::flag>, Json::array({"true"}), refused(BOOLEAN)},

      {"json: any type", &call_with<&Probe::json>, Json::array({Json{{"a", 1}}}), received(Json{{"a", 1}})},
      {"json: null", &call_with<&Probe::json>, Json::array({nullptr}), received(nullptr)},
      {"json: missing", &call_with<&Probe::json>, MISSING_ARGUMENTS, received(nullptr)},
      {"json by value", &call_with<&Probe::json_by_value>, Json::array({"10"}), received("10")},

      {"extra arguments are ignored", &call_with<&Probe::text>, Json::array({"甲", 5, true}), received("甲")},
      {"the wrong one is counted from 1", &call_with<&Probe::text_and_integer>, Json::array({"甲", "乙"}),
       refused("第 2 个参数应为整数")},
      {"the first wrong one is named", &call_with<&Probe::text_and_integer>, Json::array({3, "乙"}), refused(TEXT)},
      {"two arguments", &call_with<&Probe::text_and_integer>, Json::array({"甲", 3}), received(Json::array({"甲", 3}))},

      {"a function taking the service", &call_with<&Probe::free_text>, Json::array({"甲"}), received("free:甲")},
      {"a constant holding a function", &call_with<&Probe::held_text>, Json::array({"甲"}), received("free:甲")},
      {"a constant holding a function: refused", &call_with<&Probe::held_text>, Json::array({4}), refused(TEXT)},
  };
  // One service object serves all the cases. It holds no data, so no case can influence a later
  // one.
  Probe probe;
  for (const Case& c : cases) {
    // The name is added to a failure message, which otherwise would not tell which row of the
    // table failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.invoke(probe, c.args), c.expected);
  }
}

// Only the binder's own refusal becomes an answer: what the member throws reaches the caller as
// before, so a service that words its errors keeps doing so.
TEST(MethodBinding, LeavesTheMembersOwnErrorsAlone) {
  Probe probe;
  // The number is refused before the member runs. Had the member been called, its ValidationError
  // would have left this expression instead of an answer.
  EXPECT_EQ(call_with<&Probe::refuses_itself>(probe, Json::array({5})), refused(TEXT));
  // With a valid text the member is reached, and its exception passes through the binder
  // unchanged.
  EXPECT_THROW(call_with<&Probe::refuses_itself>(probe, Json::array({"甲"})), ValidationError);
}

TEST(MethodBinding, CountsTheParametersThePagePasses) {
  using shell::method_binding::MemberTraits;
  // These checks run while compiling, so a wrong count breaks the build rather than a test run.
  // The object a member is called on is not counted.
  static_assert(MemberTraits<&Probe::flag>::ARITY == 1);
  static_assert(MemberTraits<&Probe::text_and_integer>::ARITY == 2);
  // The service parameter of a function is not one the page passes.
  static_assert(MemberTraits<&Probe::free_text>::ARITY == 1);
  // The address of this constant points to a function pointer rather than to a function, so the
  // traits must look one level deeper to reach the same count.
  static_assert(MemberTraits<&Probe::held_text>::ARITY == 1);
}
