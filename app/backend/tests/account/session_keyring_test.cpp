// The session against a real Secret Service: CTest runs each suite in a
// D-Bus session of its own with gnome-keyring serving an unlocked login
// keyring, in a temporary home (libs/sys/tests/secret_session.sh).
#include "torvane/backend/account/session.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "account_launcher.hpp"
#include "torvane/backend/account/session_file.hpp"
#include "torvane/sys/token_protection.hpp"

namespace torvane::backend {
namespace {

using test::AccountLauncher;

const Session ANA{"http://api.test", "tv_token_ana", "ana@example.com", "Ana"};
const Session BO{"http://api.test", "tv_token_bo", "bo@example.com", "Bo"};

class Keyring : public testing::Test {
 protected:
  // Runs before each test, so each one gets a launcher of its own. It starts with nobody signed
  // in, and its address equals the `api` of both sessions above.
  void SetUp() override {
    Settings settings;
    settings.api_url = "http://api.test";
    launcher = account.make(std::move(settings));
  }
  std::string saved_token() {
    auto saved = read_saved_session(account.data / "session.json");
    // Without a saved session this gives a text that lacks the keyring prefix, so the prefix
    // checks fail with something readable.
    return saved ? saved->token : std::string("<none>");
  }
  // The saved text names no item any more: unprotecting gives the text itself.
  void wait_until_forgotten(const std::string& saved) {
    // Polls, because the item need not be gone by the time storing or signing out returns.
    account.fixture.poll_until([&] { return sys::unprotect_token(saved) == saved; });
  }

  AccountLauncher account;
  std::shared_ptr<LauncherState> launcher;
};

TEST_F(Keyring, TokensLiveInTheKeyringAndLeaveItWithTheirSession) {
  ASSERT_TRUE(account.run(store_session(launcher, ANA)));
  const std::string first = saved_token();
  ASSERT_TRUE(first.starts_with("secret-service:")) << first;
  // The file must not hold any part of the token, only the reference to the keyring item.
  EXPECT_EQ(testkit::read_file(account.data / "session.json").find("tv_token"), std::string::npos);
  // Reading through the loader resolves the reference, so the session comes back with its real
  // token.
  EXPECT_EQ(load_session_file(account.data / "session.json", "http://api.test"), ANA);

  ASSERT_TRUE(account.run(store_session(launcher, BO)));
  const std::string second = saved_token();
  ASSERT_TRUE(second.starts_with("secret-service:")) << second;
  EXPECT_NE(second, first);
  EXPECT_EQ(sys::unprotect_token(second), BO.token);
  // Only the copy in `first` can still name the old item here, since the file already holds the
  // second reference.
  wait_until_forgotten(first);

  sign_out_with_message(*launcher, "Signed out bo@example.com.");
  wait_until_forgotten(second);
}

TEST_F(Keyring, ALockedKeyringTakesThePlainForm) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  GList* collections = secret_service_get_collections(service);
  // The call returns how many collections it locked, so zero would mean that the rest of the test
  // runs against an open keyring.
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
  // The list comes with a reference to each collection, so both the elements and the list are
  // released.
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  ASSERT_TRUE(account.run(store_session(launcher, ANA)));
  // Storing still succeeds with the keyring locked, and the file then holds the token itself.
  EXPECT_EQ(saved_token(), ANA.token);
  EXPECT_EQ(load_session_file(account.data / "session.json", "http://api.test"), ANA);
}

}  // namespace
}  // namespace torvane::backend
