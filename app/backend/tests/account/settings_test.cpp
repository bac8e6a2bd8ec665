/*
 * Checks settings on their way from JSON text to the values the launcher uses. Parsing fills gaps
 * from the defaults or refuses the document with a positioned error, normalising then trims and
 * clamps what was read, and start-up loading joins both and adds a default library. Writing goes
 * the other way into a private file. The defaults depend on the environment variable TORVANE_API,
 * which is shared by the whole process, so tests that compare with them first fix it through a
 * guard object.
 */
#include "torvane/backend/account/settings_rules.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "torvane/backend/account/settings_file.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

// TORVANE_API as a test needs it, put back afterwards.
class ApiVariable {
 public:
  // An empty optional removes the variable, while an empty string sets it to nothing. The two lead
  // to different defaults.
  explicit ApiVariable(std::optional<std::string> value) {
    // The old value is copied at once, because the pointer from `getenv` may become invalid when
    // the variable is set or removed.
    if (const char* old = std::getenv("TORVANE_API")) saved_ = old;
    if (value) {
      ::setenv("TORVANE_API", value->c_str(), 1);
    } else {
      ::unsetenv("TORVANE_API");
    }
  }
  ~ApiVariable() {
    if (saved_) {
      ::setenv("TORVANE_API", saved_->c_str(), 1);
    } else {
      ::unsetenv("TORVANE_API");
    }
  }

 private:
  // Stays empty if the variable was not set at all, so that the destructor removes it instead of
  // leaving an empty one behind.
  std::optional<std::string> saved_;
};

// Builds an expected value as the defaults plus one change. The defaults are read at the time of
// the call, so the guard for TORVANE_API must already be in place.
Settings with(std::function<void(Settings&)> change) {
  Settings settings = default_settings();
  change(settings);
  return settings;
}

TEST(Settings, DefaultsFollowTheApiVariableAtEachCall) {
  {
    ApiVariable unset(std::nullopt);
    const Settings settings = default_settings();
    EXPECT_EQ(settings.api_url, "https://catalogue.torvane.example");
    EXPECT_TRUE(settings.libraries.empty());
    EXPECT_EQ(settings.check_interval_secs, 60u);
    EXPECT_TRUE(settings.auto_download);
    EXPECT_TRUE(settings.launch_commands.empty());
    EXPECT_TRUE(settings.hidden.empty());
  }
  {
    ApiVariable set(" http://local:8080/ ");
    EXPECT_EQ(default_settings().api_url, " http://local:8080/ ");  // verbatim
  }
  {
    // A variable that is set but empty still counts and gives an empty address. Only an unset one,
    // or one that is not text, falls back to the built-in address.
    ApiVariable empty("");
    EXPECT_EQ(default_settings().api_url, "");
  }
  {
    // The byte 0xff cannot occur in UTF-8, so this value is not valid text.
    ApiVariable not_text("http://\xff");
    EXPECT_EQ(default_settings().api_url, "https://catalogue.torvane.example");
  }
}

TEST(Settings, ReaderTakesDefaultsForWhatIsMissingAndRefusesWrongValues) {
  ApiVariable unset(std::nullopt);
  struct Case {
    std::string document;
    std::optional<Settings> settings;  // none: refused with `error`
    std::string error;
  };
  // Missing fields take their defaults and unknown ones are skipped. The array form gives the
  // fields by position and may stop after the interval. A repeated top-level field is refused, yet
  // a repeated key inside `launch_commands` is accepted and its last value wins.
  const Case cases[] = {
      {"{}", default_settings(), ""},
      {" \n{ \"check_interval_secs\": 5 }\n\t", with([](Settings& s) { s.check_interval_secs = 5; }), ""},
      {R"({"theme":{"dark":[1,2]},"auto_download":false,"hidden":["b","a","b"]})",
       with([](Settings& s) {
         s.auto_download = false;
         // The document lists b, a, b. The repeat disappears and the order becomes alphabetical.
         s.hidden = {"a", "b"};
       }),
       ""},
      {R"({"launch_commands":{"g":"a","g":"b"},"libraries":["/x","/y"]})",
       with([](Settings& s) {
         s.launch_commands = {{"g", "b"}};
         s.libraries = {"/x", "/y"};
       }),
       ""},
      {R"(["http://a",["/lib"],45])",
       with([](Settings& s) {
         s.api_url = "http://a";
         s.libraries = {"/lib"};
         s.check_interval_secs = 45;
       }),
       ""},
      {R"(["http://a",[],45,false,{},[]])",
       with([](Settings& s) {
         s.api_url = "http://a";
         s.check_interval_secs = 45;
         s.auto_download = false;
       }),
       ""},
      {R"({"api_url":"a","api_url":"b"})", std::nullopt, "duplicate field `api_url` at line 1 column 24"},
      {R"({"check_interval_secs":"60"})", std::nullopt, "invalid type: string \"60\", expected u64 at line 1 column 27"},
      {R"({"check_interval_secs":-1})", std::nullopt, "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"check_interval_secs":1.5})", std::nullopt,
       "invalid type: floating point `1.5`, expected u64 at line 1 column 26"},
      {R"({"auto_download":null})", std::nullopt, "invalid type: null, expected a boolean at line 1 column 21"},
      {R"({"hidden":null})", std::nullopt, "invalid type: null, expected a sequence at line 1 column 14"},
      {"null", std::nullopt, "invalid type: null, expected struct Settings at line 1 column 4"},
      {R"("http://a")", std::nullopt, "invalid type: string \"http://a\", expected struct Settings at line 1 column 10"},
      {"{} x", std::nullopt, "trailing characters at line 1 column 4"},
      {R"({"api_url":"a",})", std::nullopt, "trailing comma at line 1 column 16"},
      {"\xef\xbb\xbf{}", std::nullopt, "expected value at line 1 column 1"},
      {R"(["a",[],45,false,{},[],7])", std::nullopt, "trailing characters at line 1 column 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto parsed = parse_settings(c.document);
    if (c.settings) {
      // The parser's text is printed on failure, since the case's own `error` is empty here.
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      EXPECT_EQ(*parsed, *c.settings);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().to_string(), c.error);
    }
  }
}

TEST(Settings, FileFormIsIndentedByTwoWithoutAFinalLineFeed) {
  Settings settings;
  settings.api_url = "https://example.test";
  settings.libraries = {"/games/a", "/games/\"b\""};
  settings.check_interval_secs = 45;
  settings.auto_download = false;
  // Given with zeta first, but the map sorts its keys, so the file lists alpha first.
  settings.launch_commands = {{"zeta", "run"}, {"alpha", "run --fast"}};
  settings.hidden = {"beta"};
  EXPECT_EQ(settings_file_json(settings),
            "{\n"
            "  \"api_url\": \"https://example.test\",\n"
            "  \"libraries\": [\n"
            "    \"/games/a\",\n"
            "    \"/games/\\\"b\\\"\"\n"
            "  ],\n"
            "  \"check_interval_secs\": 45,\n"
            "  \"auto_download\": false,\n"
            "  \"launch_commands\": {\n"
            "    \"alpha\": \"run --fast\",\n"
            "    \"zeta\": \"run\"\n"
            "  },\n"
            "  \"hidden\": [\n"
            "    \"beta\"\n"
            "  ]\n"
            "}");
  // Empty lists and maps are written as [] and {} on one line, with no line break inside.
  settings.libraries.clear();
  settings.launch_commands.clear();
  settings.hidden.clear();
  EXPECT_EQ(settings_file_json(settings),
            "{\n  \"api_url\": \"https://example.test\",\n  \"libraries\": [],\n  \"check_interval_secs\": 45,\n"
            "  \"auto_download\": false,\n  \"launch_commands\": {},\n  \"hidden\": []\n}");
  // Reading the written form back must give equal settings, or saving would change them.
  auto again = parse_settings(settings_file_json(settings));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, settings);
}

TEST(Settings, Normalisation) {
  struct Interval {
    std::uint64_t given, kept;
  };
  // The interval is held between 30 and 120 seconds, both included: 29 becomes 30, 45 stays, and
  // 121 as well as the largest 64-bit value become 120.
  for (auto [given, kept] : {Interval{0, 30}, Interval{29, 30}, Interval{30, 30}, Interval{45, 45},
                             Interval{120, 120}, Interval{121, 120}, Interval{UINT64_MAX, 120}}) {
    Settings settings;
    settings.check_interval_secs = given;
    EXPECT_EQ(normalize_settings(settings).check_interval_secs, kept) << given;
  }

  struct Address {
    std::string given, kept;
  };
  for (const auto& [given, kept] : {Address{" \thttp://a.test// \n", "http://a.test"}, Address{"/", ""},
                                    Address{"http://a.test/ /", "http://a.test/ "},
                                    Address{"\xe3\x80\x80http://a.test\xc2\xa0", "http://a.test"}}) {
    Settings settings;
    settings.api_url = given;
    EXPECT_EQ(normalize_settings(settings).api_url, kept) << given;
  }

  Settings settings;
  // Commands are trimmed and blank ones dropped with their entry, but the keys are kept exactly,
  // even with spaces around them.
  settings.launch_commands = {{"blank", "  \t "}, {"padded", "  run --x  "}, {" keep ", "go"}};
  // Paths are trimmed, empty ones dropped and repeats removed, with the first position kept. The
  // comparison is by text, so "/games/a/" stays beside "/games/a".
  settings.libraries = {"  /games/a ", "/games/a", "", "   ", "/games/b", "/games/a/"};
  settings.hidden = {" odd "};
  const Settings normal = normalize_settings(settings);
  EXPECT_EQ(normal.launch_commands,
            (std::map<std::string, std::string, std::less<>>{{" keep ", "go"}, {"padded", "run --x"}}));
  EXPECT_EQ(normal.libraries, (std::vector<std::string>{"/games/a", "/games/b", "/games/a/"}));
  EXPECT_EQ(normal.hidden, settings.hidden);
}

TEST(SettingsFile, StartUpReadsDefaultsSilentlyAndFlagsOnlyAFileThatDidNotParse) {
  ApiVariable unset(std::nullopt);
  testkit::TempFolder folder;
  const auto path = folder / "settings.json";
  // Start-up puts this folder in when no library is configured, which the plain defaults do not
  // do.
  const std::string default_library = (folder / "library").string();

  LoadedSettings missing = load_startup_settings(folder.path());
  EXPECT_FALSE(missing.broken);
  EXPECT_EQ(missing.settings, with([&](Settings& s) { s.libraries = {default_library}; }));
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing written

  // Start-up loading also normalises: the interval of 5 is raised to 30 and the address loses its
  // spaces and its slash.
  testkit::write_file(path, R"({"check_interval_secs":5,"api_url":" http://a.test/ "})");
  LoadedSettings read = load_startup_settings(folder.path());
  EXPECT_FALSE(read.broken);
  EXPECT_EQ(read.settings, with([&](Settings& s) {
              s.api_url = "http://a.test";
              s.check_interval_secs = 30;
              s.libraries = {default_library};
            }));

  // One wrong value discards the whole file. The valid library in it is not kept, and the default
  // one appears instead.
  testkit::write_file(path, R"({"libraries":["/games"],"check_interval_secs":"60"})");
  LoadedSettings broken = load_startup_settings(folder.path());
  EXPECT_TRUE(broken.broken);
  EXPECT_EQ(broken.settings, with([&](Settings& s) { s.libraries = {default_library}; }));
  // The broken file must stay as it was, so that its content is not lost to the defaults.
  EXPECT_EQ(testkit::read_file(path), R"({"libraries":["/games"],"check_interval_secs":"60"})");

  // A folder where the file belongs cannot be read: defaults, and no flag.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // Calls the file loader directly, without the start-up step, so the result is the bare defaults
  // with no default library.
  LoadedSettings unreadable = load_settings_file(path);
  EXPECT_FALSE(unreadable.broken);
  EXPECT_EQ(unreadable.settings, default_settings());
}

TEST(SettingsFile, WritesArePrivateAndFailuresAreTheSystemsText) {
  testkit::TempFolder folder;
  const auto path = folder / "settings.json";
  Settings settings = default_settings();
  settings.libraries = {"/games"};
  ::umask(022);
  ASSERT_TRUE(write_settings_file(path, settings));
  EXPECT_EQ(testkit::read_file(path), settings_file_json(settings));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Exactly 0600 under a umask of 022, which would turn an ordinary new file into 0644.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.tmp"));

  // The missing parent folder is not created. The write fails and hands back the system's error
  // text.
  auto failed = write_settings_file(folder / "missing" / "settings.json", settings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory");
}

}  // namespace
}  // namespace torvane::backend
