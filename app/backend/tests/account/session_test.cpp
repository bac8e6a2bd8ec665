// The session with no session bus at all, so every token is saved as it is
// (GDBus keeps one session bus per process: this program never sees one).
#include "torvane/backend/account/session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "account_launcher.hpp"
#include "torvane/backend/account/session_file.hpp"

namespace torvane::backend {
namespace {

using test::AccountLauncher;

// Google Test runs a global environment's set-up before the first test, so the variables are
// changed before any test can make GDBus look for a bus.
class NoSessionBus : public testing::Environment {
 public:
  // Clearing the address alone is not enough. GDBus can also find a bus through the X display or
  // through a socket in the runtime folder, so the display goes as well and the runtime folder
  // becomes an empty temporary one.
  void SetUp() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }

 private:
  testkit::TempFolder runtime_;
};
// Registration happens while globals are initialised, ahead of the test run. Google Test takes
// ownership of the object and deletes it.
[[maybe_unused]] testing::Environment* const NO_SESSION_BUS = testing::AddGlobalTestEnvironment(new NoSessionBus);

// The token ends in a quote and a backslash, the two characters that must be escaped in the JSON
// form.
const Session ANA_QUOTED{"http://api.test", "tv_token_a\"\\", "ana@example.com", "Ana"};
const Session BO{"http://api.test", "tv_token_b", "bo@example.com", ""};

TEST(SessionFile, FormAndReader) {
  EXPECT_EQ(session_file_json(ANA_QUOTED),
            "{\n"
            "  \"api\": \"http://api.test\",\n"
            "  \"token\": \"tv_token_a\\\"\\\\\",\n"
            "  \"email\": \"ana@example.com\",\n"
            "  \"name\": \"Ana\"\n"
            "}");
  struct Case {
    std::string document;
    std::optional<Session> session;
    std::string error;  // empty: read
  };
  // An object may list its fields in any order and carry unknown ones, an array gives them by
  // position, and `null` is a valid document that holds no session. The columns show where reading
  // stopped: for the repeated `api` that is 16, the closing quote of the second key, and for the
  // missing `name` it is 49, the closing brace.
  const Case cases[] = {
      {session_file_json(ANA_QUOTED), ANA_QUOTED, ""},
      {"null", std::nullopt, ""},
      {R"(["http://api.test","tv_token_b","bo@example.com",""])", BO, ""},
      {R"({"name":"","email":"bo@example.com","extra":[1],"token":"tv_token_b","api":"http://api.test"})", BO, ""},
      {R"({"api":"http://api.test","token":"t","email":"e"})", std::nullopt, "missing field `name` at line 1 column 49"},
      {R"({"api":"a","api":"b"})", std::nullopt, "duplicate field `api` at line 1 column 16"},
      {R"({"api":"a","token":null,"email":"e","name":"n"})", std::nullopt,
       "invalid type: null, expected a string at line 1 column 23"},
      {R"(["a","t","e","n","x"])", std::nullopt, "trailing characters at line 1 column 18"},
      {"[]", std::nullopt, "invalid length 0, expected struct Session with 4 elements at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto parsed = parse_session(c.document);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      // The parsed value is itself optional, so a `null` document counts as a successful read that
      // gives no session.
      EXPECT_EQ(*parsed, c.session);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().to_string(), c.error);
    }
  }
}

TEST(SessionFile, StartUpKeepsOnlyASessionForExactlyThisAddress) {
  testkit::TempFolder folder;
  const auto path = folder / "session.json";
  // A file that does not exist is the same as nobody signed in.
  EXPECT_EQ(load_session_file(path, "http://api.test"), std::nullopt);
  testkit::write_file(path, session_file_json(ANA_QUOTED));
  EXPECT_EQ(load_session_file(path, "http://api.test"), ANA_QUOTED);  // a plain token is read as it is
  // Addresses are compared as text without normalising either side. One trailing slash is enough
  // to refuse the session, here on the address asked for and below on the saved one.
  EXPECT_EQ(load_session_file(path, "http://api.test/"), std::nullopt);
  Session trailing = ANA_QUOTED;
  trailing.api = "http://api.test/";
  testkit::write_file(path, session_file_json(trailing));
  EXPECT_EQ(load_session_file(path, "http://api.test"), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(path));  // left in place
  // Broken or incomplete content gives no session here instead of the parser's error.
  for (const char* content : {"null", "", "{\"api\":\"http://api.test\"}"}) {
    testkit::write_file(path, content);
    EXPECT_EQ(load_session_file(path, "http://api.test"), std::nullopt) << content;
  }
}

class SessionTest : public testing::Test {
 protected:
  // Each call replaces the launcher, so one test can look at the signed-out and the signed-in
  // state in turn. The data folder stays the same.
  std::shared_ptr<LauncherState> start(std::optional<Session> session = {}) {
    Settings settings;
    settings.api_url = "http://api.test";
    launcher = account.make(std::move(settings), std::move(session));
    return launcher;
  }
  // Returns a copy taken inside `with_engine`, so the caller holds nothing that belongs to the
  // engine state.
  std::optional<Account> shown() {
    return launcher->with_engine([](EngineState& engine) { return engine.account; });
  }
  std::filesystem::path session_json() const { return account.data / "session.json"; }

  AccountLauncher account;
  std::shared_ptr<LauncherState> launcher;
};

TEST_F(SessionTest, TokenOnlyWhileSignedIn) {
  start();
  auto none = session_token(*launcher);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Sign in first.");
  start(ANA_QUOTED);
  EXPECT_EQ(session_token(*launcher).value(), ANA_QUOTED.token);
}

TEST_F(SessionTest, StoringWritesAPrivateFileThenShowsTheAccount) {
  start();
  ::umask(022);
  ASSERT_TRUE(account.run(store_session(launcher, ANA_QUOTED)));
  EXPECT_EQ(testkit::read_file(session_json()), session_file_json(ANA_QUOTED));
  struct stat status {};
  ASSERT_EQ(::stat(session_json().c_str(), &status), 0);
  // With the umask of 022 a plainly created file would end up as 0644, so exactly 0600 shows that
  // the mode is set on purpose.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(account.data.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // The temporary file must be gone once the write has succeeded.
  EXPECT_FALSE(std::filesystem::exists(account.data / "session.tmp"));
  EXPECT_EQ(launcher->session.get(), ANA_QUOTED);
  EXPECT_EQ(shown()->email, "ana@example.com");
  // Whoever watches `changed` has to be woken, or the new account would not be noticed.
  EXPECT_TRUE(account.signalled(launcher->changed));
  EXPECT_EQ(load_session_file(session_json(), "http://api.test"), ANA_QUOTED);

  // A second sign-in replaces file and account as a whole.
  ASSERT_TRUE(account.run(store_session(launcher, BO)));
  EXPECT_EQ(testkit::read_file(session_json()), session_file_json(BO));
  EXPECT_EQ(launcher->session.get(), BO);
  EXPECT_EQ(shown()->email, "bo@example.com");
  // BO has an empty name, so this also shows that nothing of the earlier account is carried over.
  EXPECT_EQ(shown()->name, "");
}

TEST_F(SessionTest, AFailedWriteChangesNothing) {
  start(ANA_QUOTED);
  // Without its folder the file cannot be written. The write has to come before the session and
  // the account change in memory, otherwise the failed sign-in would leave the new user showing.
  std::filesystem::remove_all(account.data);
  auto stored = account.run(store_session(launcher, BO));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "No such file or directory");
  EXPECT_EQ(launcher->session.get(), ANA_QUOTED);
  EXPECT_EQ(shown()->email, "ana@example.com");
}

TEST_F(SessionTest, SignOutForgetsEverythingAndSaysSo) {
  start(ANA_QUOTED);
  testkit::write_file(session_json(), session_file_json(ANA_QUOTED));
  // A grant is planted so that the test can see it dropped together with the session.
  launcher->current_remote()->set_grant(test::READABLE_GRANT);
  // This message takes id 1, so the one posted by the sign-out below must get 2 and the next one
  // 3.
  launcher->with_engine([](EngineState& engine) { post_message(engine, "earlier"); });
  sign_out_with_message(*launcher, "Signed out ana@example.com.");
  EXPECT_EQ(launcher->session.get(), std::nullopt);
  EXPECT_FALSE(shown());
  EXPECT_FALSE(std::filesystem::exists(session_json()));
  EXPECT_EQ(launcher->current_remote()->current_grant(), nullptr);
  auto message = launcher->with_engine([](EngineState& engine) { return engine.message; });
  EXPECT_EQ(message->id, 2u);
  EXPECT_EQ(message->text, "Signed out ana@example.com.");
  EXPECT_TRUE(account.signalled(launcher->changed));

  // Nobody signed in: a stray file still goes, and the message is still shown.
  testkit::write_file(session_json(), "null");
  sign_out_with_message(*launcher, "again");
  EXPECT_FALSE(std::filesystem::exists(session_json()));
  EXPECT_EQ(launcher->with_engine([](EngineState& engine) { return engine.message->id; }), 3u);
  // The previous sign-out already removed the file, so this one has nothing to delete and must
  // still signal the change.
  sign_out_with_message(*launcher, "and with no file");
  EXPECT_TRUE(account.signalled(launcher->changed));
}

}  // namespace
}  // namespace torvane::backend
