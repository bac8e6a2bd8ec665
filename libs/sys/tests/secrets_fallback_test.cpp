// Token protection where no session bus exists at all: every saved text is the
// token itself. GDBus keeps one session bus per process, so this program never
// sees one: it removes every way to reach a bus before the first call.
#include "torvane/sys/token_protection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

const std::string PROTECTED_FORM = "secret-service:0123456789abcdef0123456789abcdef";

class NoSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");                                   // no bus launched for an X11 session
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);  // and no bus socket where one is looked for
  }
  testkit::TempFolder runtime;
};

TEST_F(NoSessionBus, TokensAreSavedAsTheyAre) {
  for (const std::string& token : {std::string("tv_live_0123"), std::string(), PROTECTED_FORM}) {
    EXPECT_EQ(protect_token(token), token);
  }
}

TEST_F(NoSessionBus, SavedTextsAreTakenAsTheTokenItself) {
  const std::string texts[] = {
      "tv_live_0123",
      "",
      "secret-service:",
      PROTECTED_FORM,  // the protected form, with no service to ask
      "secret-service:0123456789ABCDEF0123456789ABCDEF",
      "secret-service:0123456789abcdef0123456789abcde",
      "secret-service:0123456789abcdef0123456789abcdef0",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(unprotect_token(text), text);
    forget_token(text);  // nothing to delete, nothing to fail
    EXPECT_EQ(unprotect_token(text), text);
  }
}

}  // namespace
}  // namespace torvane::sys
