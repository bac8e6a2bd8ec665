// Whole runs of the self-update against an update host on loopback (HTTPS,
// with a certificate authority made here), with releases signed by minisign.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "minisign_tool.hpp"
#include "release_host.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/backend/update/update_address.hpp"
#include "torvane/backend/update/update_task.hpp"
#include "torvane/client/remote/remote_client.hpp"

namespace torvane::backend {
namespace {

using namespace std::chrono_literals;
using test::Served;
using test::SigningKey;

constexpr const char* RUNNING = "0.1.4";
const std::string CHECK_FAILED = "Couldn't check for a launcher update: ";

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.public_key = key.public_key_base64();
    settings.current_version = RUNNING;
    settings.ca_file = host.ca_file();
    set_address(host.url("/latest.json"));
  }
  void TearDown() override { ::unsetenv(std::string(UPDATE_URL_VARIABLE).c_str()); }

  static void set_address(const std::string& address) {
    ::setenv(std::string(UPDATE_URL_VARIABLE).c_str(), address.c_str(), 1);
  }

  // Serves `bytes` at /releases/<name> and gives the base64 of their signature.
  std::string publish(const std::string& name, const std::string& bytes, const std::string& trusted_comment,
                      const SigningKey& signer) {
    const auto file = folder / name;
    testkit::write_file(file, bytes);
    host.serve("/releases/" + name, Served::bytes(bytes));
    return test::base64_of(signer.sign(file, trusted_comment), folder / (name + ".b64"));
  }
  std::string publish(const std::string& name, const std::string& bytes, const std::string& trusted_comment) {
    return publish(name, bytes, trusted_comment, key);
  }

  // A manifest announcing `version` for this platform's AppImage key.
  std::string manifest(const std::string& version, const std::string& name, const std::string& signature,
                       const std::string& notes_json = "null") {
    return fmt::format(R"({{"version":"{}","notes":{},"pub_date":"2024-05-01T12:00:00Z","platforms":{{)"
                       R"("linux-x86_64-appimage":{{"url":"{}","signature":"{}"}}}}}})",
                       version, notes_json, host.url("/releases/" + name), signature);
  }
  // A signed release of `version` and the manifest announcing it.
  void offer(const std::string& version, const std::string& bytes = "release bytes of 0.2.0",
             const std::string& notes_json = "null") {
    const std::string signature = publish("torvane", bytes, "file:torvane\tversion:" + version);
    host.serve("/latest.json", Served::json(manifest(version, "torvane", signature, notes_json)));
  }

  Result<void, std::string> run(const std::shared_ptr<LauncherState>& target) {
    std::optional<Result<void, std::string>> outcome;
    asio::co_spawn(fixture.io, check_and_download_launcher_update(target, settings),
                   [&](std::exception_ptr failure, Result<void, std::string> result) {
                     EXPECT_FALSE(failure);
                     outcome = std::move(result);
                   });
    fixture.poll_until([&] { return outcome.has_value(); });
    return outcome.value_or(fail(std::string("never ended")));
  }
  Result<void, std::string> run() { return run(launcher); }

  static LauncherUpdateStatus status_of(LauncherState& target) {
    return target.with_engine([](EngineState& engine) { return engine.launcher_update; });
  }
  LauncherUpdateStatus status() { return status_of(*launcher); }

  testkit::TempFolder folder;
  test::ReleaseHost host{folder.path()};
  SigningKey key{folder.path(), "release"};
  test::LauncherFixture fixture;
  std::shared_ptr<LauncherState> launcher = fixture.make();
  UpdaterSettings settings;
};

TEST_F(SelfUpdateTest, ANewerReleaseIsDownloadedVerifiedAndKept) {
  const std::string bytes(100'000, 'r');
  offer("0.2.0", bytes, R"(" Faster start ")");
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();

  const LauncherUpdateStatus s = status();
  EXPECT_EQ(s.phase, update_phase::READY);
  EXPECT_EQ(s.version, "0.2.0");
  EXPECT_EQ(s.notes, " Faster start ");
  EXPECT_EQ(s.done_bytes, bytes.size());
  EXPECT_EQ(s.total_bytes, bytes.size());
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_TRUE(s.checked_ms.has_value());

  auto pending = launcher->pending_update.get();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "0.2.0");
  EXPECT_EQ(pending->installer, test::bytes_of(bytes));
  EXPECT_EQ(pending->url, host.url("/releases/torvane"));
  EXPECT_EQ(pending->pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(pending->user_agent, client::launcher_user_agent());

  auto message = launcher->with_engine([](EngineState& engine) { return engine.message; });
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, 1u);
  EXPECT_EQ(message->text, "Torvane 0.2.0 is ready. Restart to update.");

  const auto headers = host.last_headers();
  EXPECT_EQ(headers.find("Accept")->second, "application/octet-stream");
  EXPECT_EQ(headers.find("User-Agent")->second, client::launcher_user_agent());
}

TEST_F(SelfUpdateTest, TheManifestRequestFillsPlaceholdersAndAsksForJson) {
  host.serve("/latest.json", Served::empty(204));
  set_address(host.url("/latest.json?v={{current_version}}&t=%7B%7Btarget%7D%7D&a={{arch}}&b={{bundle_type}}"));
  ASSERT_TRUE(run());
  EXPECT_EQ(host.last_target(), "/latest.json?v=0.1.4&t=linux&a=x86_64&b=appimage");
  const auto headers = host.last_headers();
  EXPECT_EQ(headers.find("Accept")->second, "application/json");
  EXPECT_EQ(headers.find("User-Agent")->second, client::launcher_user_agent());
}

TEST_F(SelfUpdateTest, NoNewerReleaseIsUpToDate) {
  const std::string signature = publish("torvane", "bytes", "version:0.1.4");
  struct Case {
    const char* what;
    Served manifest;
  };
  const Case cases[] = {
      {"204", Served::empty(204)},
      {"equal", Served::json(manifest("0.1.4", "torvane", signature, R"("notes")"))},
      {"equal with a v", Served::json(manifest("v0.1.4", "torvane", signature))},
      {"lower", Served::json(manifest("0.1.3", "torvane", signature))},
      {"a pre-release of the running version", Served::json(manifest("0.1.4-rc.1", "torvane", signature))},
  };
  for (const Case& c : cases) {
    host.serve("/latest.json", c.manifest);
    auto target = fixture.make();
    ASSERT_TRUE(run(target)) << c.what;
    const LauncherUpdateStatus s = status_of(*target);
    EXPECT_EQ(s.phase, update_phase::UP_TO_DATE) << c.what;
    EXPECT_EQ(s.version, std::nullopt) << c.what;
    EXPECT_EQ(s.notes, std::nullopt) << c.what;
    EXPECT_TRUE(s.checked_ms.has_value()) << c.what;
    EXPECT_FALSE(target->pending_update.get()) << c.what;
  }
  EXPECT_EQ(host.requests("/releases/torvane"), 0);
}

TEST_F(SelfUpdateTest, OfferedReleasesShowTheirVersionAndNotes) {
  struct Case {
    const char* announced;
    const char* notes_json;
    const char* version;
    std::optional<std::string> notes;
  };
  const Case cases[] = {
      {"v0.2.0", "null", "0.2.0", std::nullopt},
      {"vv0.2.0", R"("  ")", "0.2.0", std::nullopt},  // white space only
      {"0.1.5-beta.1", R"("\u3000\n")", "0.1.5-beta.1", std::nullopt},
      {"0.1.4+build.7", R"(" Fixes. ")", "0.1.4+build.7", " Fixes. "},
  };
  for (const Case& c : cases) {
    const std::string signature = publish("torvane", "bytes", std::string("version:") + c.version);
    host.serve("/latest.json", Served::json(manifest(c.announced, "torvane", signature, c.notes_json)));
    auto target = fixture.make();
    auto outcome = run(target);
    ASSERT_TRUE(outcome) << c.announced << ": " << outcome.error();
    const LauncherUpdateStatus s = status_of(*target);
    EXPECT_EQ(s.phase, update_phase::READY) << c.announced;
    EXPECT_EQ(s.version, c.version) << c.announced;
    EXPECT_EQ(s.notes, c.notes) << c.announced;
  }
}

TEST_F(SelfUpdateTest, TheAppImageKeyIsPreferredThenThePlatformAlone) {
  const std::string image = publish("image", "the AppImage", "version:0.2.0");
  const std::string plain = publish("plain", "the program", "version:0.2.0");
  host.serve("/latest.json",
             Served::json(fmt::format(R"({{"version":"0.2.0","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}},)"
                                     R"("linux-x86_64-appimage":{{"url":"{}","signature":"{}"}}}}}})",
                                     host.url("/releases/plain"), plain, host.url("/releases/image"), image)));
  ASSERT_TRUE(run());
  EXPECT_EQ(launcher->pending_update.get()->installer, test::bytes_of("the AppImage"));

  host.serve("/latest.json",
             Served::json(fmt::format(R"({{"version":"0.2.0","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                                     host.url("/releases/plain"), plain)));
  auto target = fixture.make();
  ASSERT_TRUE(run(target));
  EXPECT_EQ(target->pending_update.get()->installer, test::bytes_of("the program"));
}

TEST_F(SelfUpdateTest, FailuresShowTheirTextAndKeepNothing) {
  const std::string bytes = "release bytes of 0.2.0";
  const std::string good = publish("torvane", bytes, "file:torvane\tversion:0.2.0");
  SigningKey other(folder.path(), "other");
  const std::string foreign = publish("foreign", bytes, "version:0.2.0", other);
  const std::string unversioned = publish("unversioned", bytes, "file:torvane\ttimestamp:1");
  const std::string mislabelled = publish("mislabelled", bytes, "version:0.3.0");
  host.serve("/releases/changed", Served::bytes(bytes + "!"));
  host.serve("/releases/gone", Served::bytes("gone", 404));
  host.serve("/releases/large", Served::bytes(std::string(4096, 'x')));
  // The trusted comment changed after signing: only the global signature notices.
  std::string comment_changed;
  {
    const auto file = folder / "commented";
    testkit::write_file(file, bytes);
    std::string signature_file = key.sign(file, "version:0.2.0");
    signature_file.replace(signature_file.find("version:0.2.0"), 13, "version:0.2.1");
    comment_changed = test::base64_of(signature_file, folder / "commented.b64");
    host.serve("/releases/commented", Served::bytes(bytes));
  }
  const std::string download_failed = "Couldn't download Torvane 0.2.0: ";
  const std::string release_http = host.url("/releases/torvane", "http");

  struct Case {
    const char* what;
    std::string address;
    Served answer;
    std::string error;
  };
  const std::string address = host.url("/latest.json");
  auto announced = [&](const std::string& name, const std::string& signature) {
    return Served::json(manifest("0.2.0", name, signature));
  };
  const Case cases[] = {
      {"an http address", host.url("/latest.json", "http"), announced("torvane", good),
       std::string(INSECURE_ENDPOINT)},
      {"another scheme", "ftp://127.0.0.1/latest.json", announced("torvane", good), std::string(INSECURE_ENDPOINT)},
      {"no URL", "not a url", announced("torvane", good),
       "The update address not a url isn't valid: relative URL without a base"},
      {"an empty host", "https://:443/latest.json", announced("torvane", good),
       "The update address https://:443/latest.json isn't valid: empty host"},
      {"a failing status", address, Served::bytes("oops", 500), CHECK_FAILED + "Could not fetch a valid release JSON from the remote"},
      {"no JSON", address, Served::json("<html>"), CHECK_FAILED + "expected value at line 1 column 1"},
      {"no version", address, Served::json(R"({"url":"u","signature":"s"})"),
       CHECK_FAILED + "missing field `version` at line 1 column 27"},
      {"a redirect to http", address, Served::empty(302).with_header("Location", release_http),
       CHECK_FAILED + "redirect to a non-https address: " + release_http},
      {"another key", address, announced("foreign", foreign),
       download_failed + "The signature was created with a different key than the one provided"},
      {"a changed file", address, announced("changed", good), download_failed + "The signature verification failed"},
      {"a changed trusted comment", address, announced("commented", comment_changed),
       download_failed + "The signature verification failed"},
      {"no version field", address, announced("unversioned", unversioned),
       download_failed +
           "The signature doesn't name the version it was signed for, and only releases signed for their version are "
           "accepted."},
      {"another signed version", address, announced("mislabelled", mislabelled),
       download_failed +
           "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
           "response may have been tampered with to force installing a different release."},
      {"a missing release", address, announced("gone", good),
       download_failed + "`Download request failed with status: 404 Not Found`"},
      {"too large a release", address, announced("large", good), download_failed + "body too large: the limit is 1024 bytes"},
  };
  settings.max_release_bytes = 1024;
  for (const Case& c : cases) {
    set_address(c.address);
    host.serve("/latest.json", c.answer);
    const int before = host.all_requests();
    auto target = fixture.make();
    auto outcome = run(target);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error) << c.what;
    const LauncherUpdateStatus s = status_of(*target);
    EXPECT_EQ(s.phase, update_phase::FAILED) << c.what;
    EXPECT_EQ(s.error, c.error) << c.what;
    EXPECT_TRUE(s.checked_ms.has_value()) << c.what;
    EXPECT_FALSE(target->pending_update.get()) << c.what;
    EXPECT_FALSE(target->with_engine([](EngineState& engine) { return engine.message.has_value(); })) << c.what;
    if (c.error.starts_with("The ")) {
      EXPECT_EQ(host.all_requests(), before) << c.what << ": no request may be sent";
    }
  }
}

TEST_F(SelfUpdateTest, AReleaseAddressThatIsNotHttpsIsNotFetched) {
  const std::string signature = publish("torvane", "bytes", "version:0.2.0");
  host.serve("/latest.json",
             Served::json(fmt::format(R"({{"version":"0.2.0","url":"{}","signature":"{}"}})",
                                     host.url("/releases/torvane", "http"), signature)));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Couldn't download Torvane 0.2.0: the release address " +
                                 host.url("/releases/torvane", "http") + " doesn't use https");
  EXPECT_EQ(host.requests("/releases/torvane"), 0);
}

TEST_F(SelfUpdateTest, TotalBytesComeFromTheContentLengthText) {
  struct Case {
    const char* what;
    Served release;
    std::optional<std::uint64_t> total;
  };
  const std::string bytes = "hello";
  const Case cases[] = {
      {"a plain length", Served::bytes(bytes), 5},
      {"no length", Served::bytes(bytes).without_length(), std::nullopt},
      {"a length after a plus", Served::bytes(bytes).with_header("Content-Length", "+5").without_length(), 5},
      {"a length with a letter", Served::bytes(bytes).with_header("Content-Length", "5x").without_length(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string signature = publish("torvane", bytes, "version:0.2.0");
    host.serve("/releases/torvane", c.release);
    host.serve("/latest.json", Served::json(manifest("0.2.0", "torvane", signature)));
    auto target = fixture.make();
    auto outcome = run(target);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error();
    const LauncherUpdateStatus s = status_of(*target);
    EXPECT_EQ(s.done_bytes, bytes.size()) << c.what;
    EXPECT_EQ(s.total_bytes, c.total) << c.what;
  }
}

TEST_F(SelfUpdateTest, StalledRequestsEndAtTheirLimits) {
  settings.manifest_timeout = 1s;
  settings.download_stall = http::StallLimit{1024, 1s};
  host.hold("/latest.json");
  host.serve("/latest.json", Served::empty(204));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with(CHECK_FAILED + "request to " + host.url("/latest.json") + " timed out"))
      << outcome.error();

  const std::string signature = publish("torvane", std::string(4096, 's'), "version:0.2.0");
  host.serve("/releases/torvane", Served::bytes(std::string(4096, 's')).stalling());
  host.serve("/latest.json", Served::json(manifest("0.2.0", "torvane", signature)));
  host.hold("");
  outcome = run(fixture.make());
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Couldn't download Torvane 0.2.0: request to " +
                                          host.url("/releases/torvane") + " timed out"))
      << outcome.error();
}

TEST_F(SelfUpdateTest, ARunWhileAnotherIsUnderWayReturnsAtOnce) {
  offer("0.2.0");
  for (const char* held : {"/latest.json", "/releases/torvane"}) {
    host.hold(held);
    auto target = fixture.make();
    const int seen = host.requests(held);
    std::optional<Result<void, std::string>> first;
    asio::co_spawn(fixture.io, check_and_download_launcher_update(target, settings),
                   [&](std::exception_ptr, Result<void, std::string> result) { first = std::move(result); });
    fixture.poll_until([&] { return host.requests(held) > seen; });
    const LauncherUpdateStatus during = status_of(*target);
    EXPECT_EQ(during.phase, std::string_view(held) == "/latest.json" ? update_phase::CHECKING : update_phase::DOWNLOADING);

    const int requests = host.all_requests();
    EXPECT_TRUE(run(target)) << held;
    EXPECT_EQ(status_of(*target).phase, during.phase) << held;
    EXPECT_EQ(host.all_requests(), requests) << held;

    host.release();
    fixture.poll_until([&] { return first.has_value(); });
    EXPECT_TRUE(*first) << held;
    EXPECT_EQ(status_of(*target).phase, update_phase::READY) << held;
  }
}

TEST_F(SelfUpdateTest, AReadyReleaseStopsLaterRuns) {
  offer("0.2.0");
  ASSERT_TRUE(run());
  const int requests = host.all_requests();
  const auto checked = status().checked_ms;
  offer("0.3.0");
  ASSERT_TRUE(run());
  EXPECT_EQ(host.all_requests(), requests);
  EXPECT_EQ(status().phase, update_phase::READY);
  EXPECT_EQ(status().version, "0.2.0");
  EXPECT_EQ(status().checked_ms, checked);
  EXPECT_EQ(launcher->with_engine([](EngineState& engine) { return engine.message->id; }), 1u);
}

TEST_F(SelfUpdateTest, NoAddressTurnsSelfUpdateOff) {
  for (const char* value : {"", " \t\u00a0"}) {
    set_address(value);
    auto target = fixture.make();
    auto outcome = run(target);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), UPDATES_OFF);
    EXPECT_EQ(status_of(*target).phase, "");
    EXPECT_EQ(status_of(*target).checked_ms, std::nullopt);

    bool ended = false;
    asio::co_spawn(fixture.io, launcher_update_task(target, settings), [&](std::exception_ptr) { ended = true; });
    fixture.poll_until([&] { return ended; });
    EXPECT_EQ(status_of(*target).phase, update_phase::DISABLED);
    EXPECT_EQ(run(target).error(), UPDATES_OFF);
    EXPECT_EQ(status_of(*target).phase, update_phase::DISABLED);
  }
  EXPECT_EQ(host.all_requests(), 0);
}

TEST_F(SelfUpdateTest, TheTaskChecksAtOnceThenSixHoursAfterEachRun) {
  host.serve("/latest.json", Served::empty(204));
  asio::cancellation_signal stop;
  bool ended = false;
  asio::co_spawn(fixture.io, launcher_update_task(launcher, settings),
                 asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
  fixture.poll_until([&] { return fixture.clock->sleepers() == 1; });
  EXPECT_EQ(host.requests("/latest.json"), 1);
  EXPECT_EQ(status().phase, update_phase::UP_TO_DATE);
  EXPECT_EQ(fixture.clock->requested(), std::vector<runtime::Clock::duration>{21'600s});

  offer("0.2.0");
  fixture.clock->advance(21'600s);
  fixture.poll_until([&] { return status().phase == update_phase::READY && fixture.clock->sleepers() == 1; });
  EXPECT_EQ(host.requests("/latest.json"), 2);

  // Once a release is ready, later runs stop at the gate.
  fixture.clock->advance(21'600s);
  fixture.poll_until([&] { return fixture.clock->requested().size() == 3 && fixture.clock->sleepers() == 1; });
  EXPECT_EQ(host.requests("/latest.json"), 2);
  EXPECT_EQ(status().phase, update_phase::READY);

  // The task never ends by itself; a cancelled sleep ends it.
  stop.emit(asio::cancellation_type::terminal);
  fixture.poll_until([&] { return ended; });
}

}  // namespace
}  // namespace torvane::backend
