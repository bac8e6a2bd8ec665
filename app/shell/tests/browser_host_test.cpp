// The browser host's bridge: who may call it, and how a call is answered.

#include <gtest/gtest.h>

#include <string>

#include "browser_host/event_streams.hpp"
#include "browser_host/http_bridge.hpp"
#include "torvane/shell/permissions.hpp"

namespace torvane::shell::test {
namespace {

// An empty origin stands for a request without that header and passes on the host alone. When an
// origin is given, its scheme, address and port must all match.
TEST(BrowserHost, OnlyItsOwnHostAndOriginPass) {
  struct Case {
    std::string_view host, origin;
    bool own;
  };
  for (const Case& c : {
           Case{"127.0.0.1:4100", "", true},
           Case{"127.0.0.1:4100", "http://127.0.0.1:4100", true},
           Case{"127.0.0.1:4100", "http://evil.example", false},
           Case{"127.0.0.1:4100", "http://127.0.0.1:4101", false},
           Case{"127.0.0.1:4100", "https://127.0.0.1:4100", false},
           Case{"127.0.0.1:4100", "null", false},
           Case{"localhost:4100", "", false},  // a rebinding name
           Case{"evil.example", "", false},
           Case{"", "", false},
           Case{"127.0.0.1:41000", "", false},
       }) {
    EXPECT_EQ(is_own_request(c.host, c.origin, 4100), c.own) << c.host << " " << c.origin;
  }
}

TEST(BrowserHost, CallsAreCheckedThenDispatchedAndAlwaysAnswered) {
  const PermissionTable table = build_permission_table();
  const PageDispatcher dispatch = [](backend::PageCall call) {
    if (call.name == "answers") call.answer->resolve(R"({"a":1})");
    else if (call.name == "refuses") call.answer->reject("No \"way\".");
    else if (call.name == "drops") call.answer.reset();
    else return false;
    return true;
  };
  struct Case {
    std::string_view body, envelope;
  };
  // "dialog:open" is stopped by the permission table, whereas "event:listen" gets past it and
  // fails only because the dispatcher does not know it; the two error texts tell these apart. A
  // missing name and unreadable JSON share one answer.
  for (const Case& c : {
           Case{R"({"cmd":"answers","args":{}})", R"({"value":{"a":1}})"},
           Case{R"({"cmd":"refuses","args":{}})", R"({"error":"No \"way\"."})"},
           Case{R"({"cmd":"drops","args":{}})", R"({"error":"Command drops ended without an answer"})"},
           Case{R"({"cmd":"unknown","args":{}})", R"({"error":"Command unknown not found"})"},
           Case{R"({"cmd":"dialog:open","args":{}})", R"({"error":"Command dialog:open not allowed by ACL"})"},
           Case{R"({"cmd":"event:listen","args":{}})", R"({"error":"Command event:listen not found"})"},
           Case{R"({"args":{}})", R"({"error":"A page call needs a command name."})"},
           Case{"not json", R"({"error":"A page call needs a command name."})"},
       }) {
    EXPECT_EQ(invoke(table, dispatch, c.body), c.envelope) << c.body;
  }
}

// A stream receives only what is emitted while it is open, so the late one misses the snapshot.
TEST(BrowserHost, EventsReachEveryOpenStreamAsMessages) {
  EventStreams events;
  auto early = events.open();
  ASSERT_TRUE(events.emit("snapshot", R"({"games":[]})"));
  auto late = events.open();
  ASSERT_TRUE(events.emit("note", "1\n2"));
  // A zero wait takes what is already queued. The line break in "1\n2" becomes two data lines, and
  // a blank line ends each message.
  EXPECT_EQ(events.take(early, std::chrono::milliseconds(0)),
            "event: snapshot\ndata: {\"games\":[]}\n\nevent: note\ndata: 1\ndata: 2\n\n");
  EXPECT_EQ(events.take(late, std::chrono::milliseconds(0)), "event: note\ndata: 1\ndata: 2\n\n");
  events.close(late);
  // Emitting still succeeds after one stream has closed, and taking from the closed stream gives
  // empty text.
  ASSERT_TRUE(events.emit("snapshot", "{}"));
  EXPECT_EQ(events.take(late, std::chrono::milliseconds(0)), "");
}

}  // namespace
}  // namespace torvane::shell::test
