// The dispatcher: names, the argument table of every command, and the two
// ways of running one.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "commands_fixture.hpp"

namespace torvane::backend {
namespace {

using test::Answer;
using test::NULL_ANSWER;
using test::rejected;

// Each kind selects what the helpers below return: whether the key may be left out, the type named
// in the refusal, a faulty sample and a good one. A new kind needs a case in required,
// expected_type and wrong_value; valid_value would give it the string "x" by default.
enum class Kind { String, Boolean, OptionalString, OptionalBoolean, OptionalValue, StringList, SettingsObject };

struct Parameter {
  std::string key;
  Kind kind;
};

// The order of the parameters is part of what is tested: the refusal test takes a parameter's
// index as its place in decoding, so swapping two entries changes which key a refusal is expected
// to name.
struct Shape {
  std::string name;
  std::vector<Parameter> parameters;
};

// The page's table: every command with its arguments in decoding order.
const std::vector<Shape>& page_commands() {
  using enum Kind;
  // Static, so that the string views KnowsEveryCommandOfThePage takes of the names stay valid
  // after the call.
  static const std::vector<Shape> shapes{
      {"get_snapshot", {}},
      {"refresh", {}},
      {"install", {{"slug", String}, {"library", OptionalString}}},
      {"update", {{"slug", String}}},
      {"repair", {{"slug", String}}},
      {"cancel", {{"slug", String}}},
      {"uninstall", {{"slug", String}, {"deleteExtras", Boolean}}},
      {"uninstall_extras", {{"slug", String}}},
      {"set_platform", {{"slug", String}, {"platform", String}}},
      {"set_channel", {{"slug", String}, {"channel", String}}},
      {"join_channel", {{"slug", String}, {"channel", String}}},
      {"play", {{"slug", String}}},
      {"close_game", {{"slug", String}}},
      {"force_close_game", {{"slug", String}}},
      {"open_folder", {{"slug", String}}},
      {"launch_candidates", {{"dir", String}}},
      {"set_launch_command", {{"slug", String}, {"command", String}}},
      {"sign_in", {}},
      {"cancel_sign_in", {}},
      {"sign_out", {}},
      {"open_url", {{"url", String}}},
      {"save_settings", {{"settings", SettingsObject}}},
      {"set_hidden", {{"slug", String}, {"hidden", Boolean}}},
      {"add_library", {{"path", String}}},
      {"remove_library", {{"path", String}}},
      {"set_default_library", {{"path", String}}},
      {"check_launcher_update", {}},
      {"install_launcher_update", {}},
      {"publish_build",
       {{"game", String},
        {"dir", String},
        {"version", String},
        {"platforms", StringList},
        {"launch", OptionalString},
        {"channel", OptionalString},
        {"allowMissing", Boolean}}},
      {"cancel_publish", {}},
      {"clear_publish", {}},
      {"studio_request", {{"method", String}, {"path", String}, {"body", OptionalValue}, {"expose", OptionalBoolean}}},
      {"pick_folder", {}},
      {"save_text_file", {{"fileName", String}, {"contents", String}}},
  };
  return shapes;
}

// A kind that is not required accepts both a missing key and null as none, so the missing and null
// cases are made only for the kinds listed here.
bool required(Kind kind) {
  return kind == Kind::String || kind == Kind::Boolean || kind == Kind::StringList || kind == Kind::SettingsObject;
}

// The words after "expected" in a type refusal. An optional kind shares the words of its plain
// kind, since being optional changes only what absence means.
std::string expected_type(Kind kind) {
  switch (kind) {
    case Kind::String:
    case Kind::OptionalString: return "a string";
    case Kind::Boolean:
    case Kind::OptionalBoolean: return "a boolean";
    case Kind::StringList: return "a sequence";
    case Kind::SettingsObject: return "struct Settings";
    case Kind::OptionalValue: break;
  }
  // Reached for OptionalValue, which has no expected type because no type is refused for it; the
  // refusal test skips that kind before the text would be used.
  return "";
}

// A value of the wrong type, and how the reader names it.
std::pair<std::string, std::string> wrong_value(Kind kind) {
  // First the JSON to send, then the reader's words for it: scalars are quoted with their value,
  // an object is just "map". The optional kinds need a real value of another type here, as null
  // would be accepted as none.
  switch (kind) {
    case Kind::String: return {"5", "integer `5`"};
    case Kind::OptionalString: return {"true", "boolean `true`"};
    case Kind::Boolean: return {R"("yes")", R"(string "yes")"};
    case Kind::OptionalBoolean: return {"1.5", "floating point `1.5`"};
    case Kind::StringList: return {R"({"a":1})", "map"};
    case Kind::SettingsObject: return {R"("x")", R"(string "x")"};
    case Kind::OptionalValue: break;
  }
  return {};
}

std::string valid_value(Kind kind) {
  switch (kind) {
    case Kind::Boolean: return "false";
    case Kind::StringList: return R"(["a"])";
    case Kind::SettingsObject: return "{}";
    // Used only for parameters that stand before the one under test. The string would not fit an
    // OptionalBoolean, so that kind has to stay last in its command, as expose does in
    // studio_request, or get a case of its own.
    default: return R"("x")";
  }
}

// The command comes first in the call but second in the text: ("set_hidden", "slug", cause) gives
// "invalid args `slug` for command `set_hidden`: " and then the cause.
std::string argument_error(const std::string& command, const std::string& key, const std::string& cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// The arguments with every parameter before `index` given a good value, and
// `value` (if any) under the parameter at `index`.
std::string arguments_up_to(const Shape& shape, std::size_t index, const std::string* value) {
  // For set_hidden, index 1 and the value null this builds {"slug":"x","hidden":null}. With index
  // 0 and no value it stays {}.
  std::string object = "{";
  for (std::size_t i = 0; i < index; ++i) {
    object += fmt::format("\"{}\":{},", shape.parameters[i].key, valid_value(shape.parameters[i].kind));
  }
  if (value) object += fmt::format("\"{}\":{},", shape.parameters[index].key, *value);
  // Each pair is written with a comma after it, so the last one is taken off; with no pairs the
  // last character is the brace and stays.
  if (object.back() == ',') object.pop_back();
  return object + "}";
}

class Dispatcher : public test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    make_launcher();
  }
};

TEST_F(Dispatcher, KnowsEveryCommandOfThePage) {
  std::vector<std::string_view> names;
  for (const Shape& shape : page_commands()) names.emplace_back(shape.name);
  // Compares order as well as content, so a command added to the dispatcher has to be put at the
  // same place in the table above.
  EXPECT_EQ(command_names(), names);
  EXPECT_EQ(names.size(), 34u);
}

TEST_F(Dispatcher, RefusesBadArgumentsOfEveryCommandByTheFirstFaultyKey) {
  std::size_t cases = 0;
  for (const Shape& shape : page_commands()) {
    for (std::size_t i = 0; i < shape.parameters.size(); ++i) {
      const Parameter& parameter = shape.parameters[i];
      SCOPED_TRACE(shape.name + " " + parameter.key);
      const std::string expected = expected_type(parameter.kind);
      if (required(parameter.kind)) {
        const std::string missing = fmt::format("command {} missing required key {}", shape.name, parameter.key);
        // Later parameters are missing too, so a refusal that names this key also shows that
        // decoding stops at the first fault.
        EXPECT_EQ(call(shape.name, arguments_up_to(shape, i, nullptr)),
                  rejected(argument_error(shape.name, parameter.key, missing)));
        const std::string null = "null";
        EXPECT_EQ(call(shape.name, arguments_up_to(shape, i, &null)),
                  rejected(argument_error(shape.name, parameter.key,
                                          fmt::format("invalid type: null, expected {}", expected))));
        cases += 2;
      }
      // Any JSON fits this kind, so there is no wrong value to try.
      if (parameter.kind == Kind::OptionalValue) continue;
      const auto [wrong, met] = wrong_value(parameter.kind);
      EXPECT_EQ(call(shape.name, arguments_up_to(shape, i, &wrong)),
                rejected(argument_error(shape.name, parameter.key,
                                        fmt::format("invalid type: {}, expected {}", met, expected))));
      ++cases;
    }
    if (shape.parameters.empty()) continue;
    const std::string& first = shape.parameters.front().key;
    SCOPED_TRACE(shape.name);
    // A bytes payload has no keys at all, so the refusal falls on the first parameter and has a
    // cause of its own.
    EXPECT_EQ(answer_of(shape.name, std::vector<std::byte>{std::byte{1}}),
              rejected(argument_error(
                  shape.name, first,
                  fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              shape.name, first))));
    // JSON that is not an object is treated like an object without the key: the cause is a missing
    // key, not a wrong type.
    for (const char* not_an_object : {"[1]", "5", R"("slug")", "null"}) {
      EXPECT_EQ(call(shape.name, not_an_object),
                rejected(argument_error(shape.name, first,
                                        fmt::format("command {} missing required key {}", shape.name, first))))
          << not_an_object;
    }
    cases += 5;
  }
  // Guards against loops that pass because they ran over nothing. The present table gives 232:
  // three for each of 36 required parameters, one for each of four typed optional ones, and five
  // for each of 24 commands with parameters.
  EXPECT_GT(cases, 100u);
}

TEST_F(Dispatcher, ListElementsAndSettingsFieldsAreCheckedToo) {
  // Through the settings reader; its own messages, without a position.
  EXPECT_EQ(call("save_settings", R"({"settings":{"check_interval_secs":-1}})"),
            rejected(argument_error("save_settings", "settings", "invalid value: integer `-1`, expected u64")));
  EXPECT_EQ(call("save_settings", R"({"settings":{"hidden":[1]}})"),
            rejected(argument_error("save_settings", "settings", "invalid type: integer `1`, expected a string")));
  // The first platform is good, so only a check of every element finds the second. The refusal
  // names the whole argument, not the position in the list.
  EXPECT_EQ(call("publish_build", R"({"game":"g","dir":"d","version":"1","platforms":["linux-x86_64",1]})"),
            rejected(argument_error("publish_build", "platforms", "invalid type: integer `1`, expected a string")));
}

TEST_F(Dispatcher, UnknownNamesAreLeftToTheShell) {
  // Near misses in case, length and trailing space, which must not match: names are compared
  // exactly.
  for (const char* name : {"Get_snapshot", "get_snapshotx", "get_snapshot ", "plays", "GET_SNAPSHOT", "", "x",
                           "install_launcher_updates"}) {
    auto box = std::make_shared<test::AnswerBox>();
    EXPECT_FALSE(dispatch(name, json::Value(json::Value::Object{}), box)) << name;
    // Read without waiting: a false return means the call was not taken, so nothing may have been
    // put in the box.
    EXPECT_EQ(box->count(), 0u) << name;
  }
}

TEST_F(Dispatcher, CommandsWithoutArgumentsRunWhateverTheArgumentsHold) {
  // The same inputs are refused as a missing key by commands that do have parameters.
  for (const char* arguments : {"[1]", "5", "null", R"({"slug":3})"}) {
    EXPECT_EQ(call("cancel_sign_in", arguments), NULL_ANSWER) << arguments;
  }
  EXPECT_EQ(answer_of("cancel_sign_in", std::vector<std::byte>{}), NULL_ANSWER);
}

TEST_F(Dispatcher, ExtraKeysAreIgnoredAndNullOptionalsAreNone) {
  // As an argument of install, 5 would be refused for its type; update has no such key, so the
  // call gets as far as looking up the game.
  EXPECT_EQ(call("update", R"({"slug":"nothing-here","library":5})"), rejected("Unknown game"));
  // No library given: the default one, and there is none.
  EXPECT_EQ(call("install", R"({"slug":"g","library":null})"), rejected("Add a library in Settings first."));
  EXPECT_EQ(call("install", R"({"slug":"g"})"), rejected("Add a library in Settings first."));
}

TEST_F(Dispatcher, TheHiddenFlagMustBeABoolean) {
  EXPECT_EQ(call("set_hidden", R"({"slug":"g","hidden":"true"})"),
            rejected(argument_error("set_hidden", "hidden", R"(invalid type: string "true", expected a boolean)")));
  // Both keys are missing, and the one decoded first is named.
  EXPECT_EQ(call("set_hidden", "{}"),
            rejected(argument_error("set_hidden", "slug", "command set_hidden missing required key slug")));
  // Neither refused call may leave a trace, in the engine's settings or on disk.
  EXPECT_TRUE(engine([](EngineState& e) { return e.settings.hidden.empty(); }));
  EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
}

TEST_F(Dispatcher, AnAsynchronousCommandIsAcceptedBeforeItsArgumentsAreRead) {
  // The answer comes from the command's task, after the dispatcher has returned.
  auto box = std::make_shared<test::AnswerBox>();
  // True only says that the name was known and the call taken; the missing slug shows up later, in
  // the box.
  ASSERT_TRUE(dispatch("uninstall", json::Value(json::Value::Object{}), box));
  EXPECT_EQ(box->wait(), rejected(argument_error("uninstall", "slug", "command uninstall missing required key slug")));
}

TEST_F(Dispatcher, WithoutTheLauncherStateOnlyCommandsThatTakeNoneRun) {
  // Every call builds its context from launcher_ anew, so the calls below carry an empty pointer.
  launcher_.reset();
  // The slug is missing as well, but the state is asked for first, so its refusal wins.
  EXPECT_EQ(call("play", "{}"), rejected("state not managed for field `launcher` on command `play`"));
  EXPECT_EQ(call("refresh"), rejected("state not managed for field `launcher` on command `refresh`"));
  // Needs no launcher state, and a folder that does not exist gives an empty list, not a refusal.
  EXPECT_EQ(call("launch_candidates", R"({"dir":"/nowhere/at/all"})"), test::resolved("[]"));
}

}  // namespace
}  // namespace torvane::backend
