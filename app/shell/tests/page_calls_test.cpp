#include "torvane/shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "torvane/json/codec.hpp"
#include "torvane/shell/bridge.hpp"
#include "torvane/shell/bridge_script.hpp"
#include "torvane/shell/navigation.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell {
namespace {

constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view OUR_PAGE = "torvane://app/index.html";

// What became of one call.
struct Outcome {
  std::optional<std::string> value;  // resolved with this JSON
  std::optional<std::string> error;  // rejected with this text
  bool answered() const { return value || error; }
};

class RecordedAnswer final : public backend::PageAnswer {
 public:
  explicit RecordedAnswer(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
  void resolve(std::string json) override { outcome_->value = std::move(json); }
  void reject(std::string text) override { outcome_->error = std::move(text); }

 private:
  std::shared_ptr<Outcome> outcome_;
};

struct Calls {
  PageCalls calls;
  std::vector<std::string> dispatched;

  explicit Calls(std::string window_label = "main")
      : calls(build_permission_table(), std::move(window_label), std::string(KEY)) {
    // The application knows get_snapshot, answers it at once, and knows
    // nothing else; "forgetful" is taken and never answered.
    calls.set_dispatcher([this](backend::PageCall call) {
      dispatched.push_back(call.name);
      if (call.name == "get_snapshot") {
        call.answer->resolve(R"({"games":[]})");
        return true;
      }
      return call.name == "forgetful";
    });
  }

  // Sends `cmd` with `args` from `page` (with the key unless told otherwise).
  Outcome call(std::string_view cmd, std::string_view args = "{}", std::string_view page = OUR_PAGE,
               std::optional<std::string_view> key = KEY, bool* dropped = nullptr) {
    PageMessage message;
    if (key) message.key = std::string(*key);
    message.cmd = std::string(cmd);
    message.args = std::string(args);
    return send(message, page, dropped);
  }

  Outcome send(const PageMessage& message, std::string_view page = OUR_PAGE, bool* dropped = nullptr) {
    auto outcome = std::make_shared<Outcome>();
    auto back = calls.handle(message, page, std::make_unique<RecordedAnswer>(outcome));
    if (dropped) *dropped = back != nullptr;
    return *outcome;
  }
};

// Messages as the bridge reads them from what a page posts, in a script
// context of their own.
class PostedMessages {
 public:
  PostedMessages() : context_(jsc_context_new()) {}
  ~PostedMessages() { g_object_unref(context_); }
  PostedMessages(const PostedMessages&) = delete;
  PostedMessages& operator=(const PostedMessages&) = delete;

  PageMessage read(std::string_view script) {
    const std::string source(script);
    g_autoptr(JSCValue) value = jsc_context_evaluate(context_, source.c_str(), static_cast<gssize>(source.size()));
    return read_page_message(value);
  }

 private:
  JSCContext* context_;
};

std::string not_allowed(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }
std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

TEST(PageCalls, ThePermissionsDecideEveryCallAsOneTable) {
  struct Case {
    std::string_view cmd;
    std::string_view args;
    std::string_view page;
    std::optional<std::string> value;
    std::optional<std::string> error;
  };
  const std::string remote = "https://example.com/index.html";
  const Case cases[] = {
      // An application command passes without a table entry; the dispatcher knows it.
      {"get_snapshot", "{}", OUR_PAGE, R"({"games":[]})", std::nullopt},
      // One the dispatcher does not know.
      {"no_such_command", "{}", OUR_PAGE, std::nullopt, not_found("no_such_command")},
      // The shell's event facility, which the page uses.
      {"event:listen", R"({"event":"snapshot","handler":7})", OUR_PAGE, "1", std::nullopt},
      {"event:unlisten", R"({"event":"snapshot","eventId":1})", OUR_PAGE, "null", std::nullopt},
      // Not granted: window changes, the plug-ins' dialogs, opener and self-update, unknown modules.
      {"window:set_title", R"({"value":"x"})", OUR_PAGE, std::nullopt, not_allowed("window:set_title")},
      {"window:close", "{}", OUR_PAGE, std::nullopt, not_allowed("window:close")},
      {"webview:set_webview_zoom", "{}", OUR_PAGE, std::nullopt, not_allowed("webview:set_webview_zoom")},
      {"app:exit", "{}", OUR_PAGE, std::nullopt, not_allowed("app:exit")},
      {"dialog:open", "{}", OUR_PAGE, std::nullopt, not_allowed("dialog:open")},
      {"dialog:message", "{}", OUR_PAGE, std::nullopt, not_allowed("dialog:message")},
      {"opener:open_url", R"({"url":"https://example.com"})", OUR_PAGE, std::nullopt, not_allowed("opener:open_url")},
      {"opener:reveal_item_in_dir", "{}", OUR_PAGE, std::nullopt, not_allowed("opener:reveal_item_in_dir")},
      {"updater:check", "{}", OUR_PAGE, std::nullopt, not_allowed("updater:check")},
      {"updater:download_and_install", "{}", OUR_PAGE, std::nullopt, not_allowed("updater:download_and_install")},
      {"nonsense:thing", "{}", OUR_PAGE, std::nullopt, not_allowed("nonsense:thing")},
      // Granted, but not an operation this shell offers.
      {"window:title", "{}", OUR_PAGE, std::nullopt, not_found("window:title")},
      {"event:emit", R"({"event":"snapshot"})", OUR_PAGE, std::nullopt, not_found("event:emit")},
      // From any other address nothing passes, not even get_snapshot.
      {"get_snapshot", "{}", remote, std::nullopt, not_allowed("get_snapshot")},
      {"event:listen", R"({"event":"snapshot","handler":1})", remote, std::nullopt, not_allowed("event:listen")},
      {"get_snapshot", "{}", "torvane://other/index.html", std::nullopt, not_allowed("get_snapshot")},
      {"get_snapshot", "{}", "file:///index.html", std::nullopt, not_allowed("get_snapshot")},
      {"get_snapshot", "{}", "", std::nullopt, not_allowed("get_snapshot")},
  };
  for (const Case& c : cases) {
    Calls calls;
    const Outcome outcome = calls.call(c.cmd, c.args, c.page);
    EXPECT_EQ(outcome.value, c.value) << c.cmd << " from " << c.page;
    EXPECT_EQ(outcome.error, c.error) << c.cmd << " from " << c.page;
    // Refused calls never reach the application.
    if (c.error && c.error->ends_with("not allowed by ACL")) {
      EXPECT_TRUE(calls.dispatched.empty()) << c.cmd;
    }
  }
}

TEST(PageCalls, ACallWithoutTheKeyIsDroppedUnanswered) {
  const std::string wrong_key(KEY.size(), '0');
  Calls calls;
  bool dropped = false;
  for (const std::optional<std::string_view> key :
       {std::optional<std::string_view>(), std::optional<std::string_view>(wrong_key),
        std::optional<std::string_view>(KEY.substr(1)), std::optional<std::string_view>("")}) {
    const Outcome outcome = calls.call("get_snapshot", "{}", OUR_PAGE, key, &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(outcome.answered());
  }
  // Anything but an object, a key that is no string, and the message as
  // text, which the bridge no longer sends.
  PostedMessages posted;
  const std::string as_text = fmt::format("JSON.stringify({{ key: '{}', cmd: 'get_snapshot', args: {{}} }})", KEY);
  for (std::string_view message : std::initializer_list<std::string_view>{"''", "'not json'", "[]", "null", "undefined", "42",
                                   "({ key: 5, cmd: 'get_snapshot', args: {} })", std::string_view(as_text)}) {
    const Outcome outcome = calls.send(posted.read(message), OUR_PAGE, &dropped);
    EXPECT_TRUE(dropped) << message;
    EXPECT_FALSE(outcome.answered()) << message;
  }
  EXPECT_TRUE(calls.dispatched.empty());
}

// Once the key is right, the call is answered, whatever its arguments: the
// ones the shell cannot write or read again are refused with the reason.
TEST(PageCalls, AKeyedCallIsAnsweredEvenWhenItsArgumentsCannotBeRead) {
  struct Case {
    std::string_view args;  // a script giving the arguments
    bool dispatched;
    std::string_view reason;  // the start of the refusal's reason
  };
  const Case cases[] = {
      {"({})", true, ""},
      {"nested(127)", true, ""},
      {"nested(128)", false, "recursion limit exceeded"},
      {"nested(5000)", false, "recursion limit exceeded"},
      {"({ name: 'a\\ud800b' })", false, "hex escape"},
      {"({ name: 'a\\udc00b' })", false, ""},
      {"(() => { const o = {}; o.self = o; return o; })()", false, ""},
      {"({ size: 10n })", false, ""},
  };
  PostedMessages posted;
  (void)posted.read("var nested = depth => { let v = 1; for (let i = 0; i < depth; i++) v = [v]; return v; };");
  for (const Case& c : cases) {
    Calls calls;
    const PageMessage message =
        posted.read(fmt::format("({{ key: '{}', cmd: 'get_snapshot', args: {} }})", KEY, c.args));
    bool dropped = true;
    const Outcome outcome = calls.send(message, OUR_PAGE, &dropped);
    EXPECT_FALSE(dropped) << c.args;
    EXPECT_TRUE(outcome.answered()) << c.args;
    EXPECT_EQ(!calls.dispatched.empty(), c.dispatched) << c.args;
    if (c.dispatched) continue;
    ASSERT_TRUE(outcome.error) << c.args;
    const std::string start = "invalid args for command `get_snapshot`: ";
    EXPECT_TRUE(outcome.error->starts_with(start)) << *outcome.error;
    EXPECT_NE(outcome.error->find(c.reason, start.size()), std::string::npos) << *outcome.error;
    EXPECT_GT(outcome.error->size(), start.size()) << *outcome.error;
  }
}

TEST(PageCalls, ARenewedKeyRetiresTheOldOne) {
  Calls calls;
  calls.calls.set_key(std::string(64, 'f'));
  bool dropped = false;
  EXPECT_FALSE(calls.call("get_snapshot", "{}", OUR_PAGE, KEY, &dropped).answered());
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(calls.call("get_snapshot", "{}", OUR_PAGE, std::string(64, 'f')).value);
}

TEST(PageCalls, AnotherWindowGetsNoShellOperationsButTheApplicationsCommands) {
  Calls calls("other");
  EXPECT_EQ(calls.call("event:listen", R"({"event":"snapshot","handler":1})").error, not_allowed("event:listen"));
  EXPECT_EQ(calls.call("get_snapshot").value, R"({"games":[]})");
}

TEST(PageCalls, EventArgumentsAreChecked) {
  Calls calls;
  const std::regex invalid_handler("invalid args `handler` for command `event:listen`: invalid type: .*");
  EXPECT_EQ(calls.call("event:listen", R"({"handler":1})").error,
            "invalid args `event` for command `event:listen`: missing field `event`");
  EXPECT_EQ(calls.call("event:listen", R"({"event":"snapshot"})").error,
            "invalid args `handler` for command `event:listen`: missing field `handler`");
  const auto wrong_type = calls.call("event:listen", R"({"event":"snapshot","handler":"seven"})").error;
  ASSERT_TRUE(wrong_type);
  EXPECT_TRUE(std::regex_match(*wrong_type, invalid_handler)) << *wrong_type;
  EXPECT_EQ(calls.call("event:unlisten", R"({"event":"snapshot"})").error,
            "invalid args `eventId` for command `event:unlisten`: missing field `eventId`");
  EXPECT_EQ(calls.call("event:listen", "null").error,
            "invalid args `event` for command `event:listen`: missing field `event`");
}

TEST(PageCalls, AHandlerThatEndsWithoutAnsweringRefusesTheCall) {
  Calls calls;
  EXPECT_EQ(calls.call("forgetful").error, "Command forgetful ended without an answer");
}

TEST(PageCalls, TheTableGrantsTheDefaultSetOfTheNineModulesToTheMainWindowOnly) {
  const PermissionTable table = build_permission_table();
  EXPECT_EQ(table.allowed.size(), 92u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.checks_app_commands);
  for (const auto& [name, grants] : table.allowed) {
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grants[0].webview_patterns.empty()) << name;
    EXPECT_EQ(grants[0].origin, PageOrigin::Local) << name;
  }
  for (std::string_view granted : {"event:listen", "event:unlisten", "window:title", "app:version", "path:join"}) {
    EXPECT_TRUE(table.allowed.contains(granted)) << granted;
  }
}

TEST(EventSubscriptions, EventsReachTheHandlersSubscribedToThem) {
  EventSubscriptions subscriptions;
  const std::uint64_t first = subscriptions.listen("snapshot", 3);
  const std::uint64_t second = subscriptions.listen("other", 4);
  EXPECT_NE(first, second);
  // The event goes in as a string literal of its JSON text.
  EXPECT_EQ(subscriptions.delivery_script("snapshot", R"({"a":1})"),
            R"(window.__TORVANE_BRIDGE__.deliver(3, "{\"event\":\"snapshot\",\"id\":1,\"payload\":{\"a\":1}}");)"
            "\n");
  EXPECT_EQ(subscriptions.delivery_script("nobody", "1"), "");
  subscriptions.unlisten("snapshot", second);  // another event's id: nothing ends
  EXPECT_NE(subscriptions.delivery_script("other", "1"), "");
  subscriptions.unlisten("snapshot", first);
  EXPECT_EQ(subscriptions.delivery_script("snapshot", "1"), "");
  subscriptions.listen("snapshot", 5);
  subscriptions.clear();
  EXPECT_EQ(subscriptions.delivery_script("snapshot", "1"), "");
  EXPECT_EQ(subscriptions.listen("snapshot", 6), 4u);  // ids are never reused
}

TEST(Navigation, ThePageStaysOnOurOrigin) {
  const std::pair<std::string_view, bool> cases[] = {
      {"torvane://app/index.html", true},   {"torvane://app/assets/index.js", true},
      {"torvane://app/", true},             {"torvane://app", false},
      {"torvane://application/", false},    {"torvane://app@example.com/", false},
      {"torvane://other/index.html", false}, {"https://example.com/", false},
      {"http://127.0.0.1:1420/", false},    {"file:///home/user/game.exe", false},
      {"about:blank", false},               {"data:text/html,hi", false},
      {"javascript:alert(1)", false},       {"", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(may_load(address), allowed) << address;
}

TEST(BridgeScript, KeysAreFreshAndTheScriptKeepsTheOneItWasMadeWith) {
  const std::string key = new_bridge_key();
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
  EXPECT_NE(new_bridge_key(), key);
  const std::string script = bridge_user_script(key);
  EXPECT_NE(script.find(fmt::format("const key = \"{}\";", key)), std::string::npos);
  EXPECT_EQ(script.find("@"), std::string::npos);  // every marker filled in
  // Kept in the closure, never on window.
  EXPECT_EQ(script.find("window.key"), std::string::npos);
}

// The names the page's contract file gives the bridge are ours too.
TEST(BridgeScript, NamesAgreeWithThePagesContract) {
  const std::string contract =
      testkit::read_file(std::string(std::getenv("TORVANE_TEST_DATA")) + "/app/frontend/src/lib/bridge/contract.ts");
  ASSERT_FALSE(contract.empty());
  const std::pair<std::string_view, std::string_view> names[] = {
      {"BRIDGE_GLOBAL", BRIDGE_GLOBAL},
      {"MESSAGE_HANDLER", MESSAGE_HANDLER},
      {"EVENT_LISTEN", EVENT_LISTEN},
      {"EVENT_UNLISTEN", EVENT_UNLISTEN},
  };
  for (const auto& [constant, ours] : names) {
    EXPECT_NE(contract.find(fmt::format("export const {} = '{}';", constant, ours)), std::string::npos) << constant;
  }
}

}  // namespace
}  // namespace torvane::shell
