// The update manifest, the update address and the other texts the update
// host sends: what is read from them, and every refusal's text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "torvane/backend/update/release_manifest.hpp"
#include "torvane/backend/update/rfc3339.hpp"
#include "torvane/backend/update/update_address.hpp"
#include "torvane/backend/update/updater.hpp"

namespace torvane::backend {
namespace {

TEST(ReleaseManifestTest, PicksThisPlatformsEntryInOrder) {
  EXPECT_EQ(update_platform_keys(), (std::array<std::string, 2>{"linux-x86_64-appimage", "linux-x86_64"}));
  struct Case {
    const char* document;
    const char* url;
  };
  const Case cases[] = {
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"},
          "linux-x86_64-appimage":{"url":"https://h/image","signature":"s"}}})",
       "https://h/image"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"},
          "windows-x86_64":{"url":"https://h/win","signature":"s"}}})",
       "https://h/plain"},
      {R"({"version":"0.2.0","url":"https://h/top","signature":"s"})", "https://h/top"},
      // With platforms present the top-level entry is not used.
      {R"({"version":"0.2.0","url":"https://h/top","signature":"s",
          "platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"}}})",
       "https://h/plain"},
  };
  for (const Case& c : cases) {
    auto release = read_release_manifest(c.document);
    ASSERT_TRUE(release) << c.document << ": " << release.error();
    EXPECT_EQ(release->url, c.url) << c.document;
  }
}

TEST(ReleaseManifestTest, ReadsVersionNotesAndDate) {
  auto release = read_release_manifest(
      R"({"name":"vv0.2.0-rc.1","notes":" Faster start ","pub_date":"2024-05-01T12:00:00.25+02:00",)"
      R"("url":"https://h/r","signature":"c2ln","other":[1,{"x":null}]})");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version.to_string(), "0.2.0-rc.1");
  EXPECT_EQ(release->notes, " Faster start ");
  EXPECT_EQ(release->pub_date, "2024-05-01T12:00:00.25+02:00");
  EXPECT_EQ(release->signature, "c2ln");

  auto bare = read_release_manifest(R"({"version":"1.0.0","notes":null,"pub_date":null,"url":"u","signature":"s"})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->notes, std::nullopt);
  EXPECT_EQ(bare->pub_date, std::nullopt);
}

TEST(ReleaseManifestTest, RefusalsSayWhatIsWrong) {
  struct Case {
    const char* document;
    const char* error;
  };
  const Case cases[] = {
      {"not json", "expected ident at line 1 column 2"},
      {"[]", "invalid type: sequence, expected struct UpdateManifest at line 1 column 0"},
      {R"({"notes":"n"})", "missing field `version` at line 1 column 13"},
      {R"({"version":"1.0.0","name":"1.0.0"})", "duplicate field `version` at line 1 column 25"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":"1.0","url":"u","signature":"s"})", "unexpected end of input after minor version number"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"u"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "missing field `signature` at line 1 column 58"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({"version":"1.0.0","pub_date":"2024-02-30T00:00:00Z","url":"u","signature":"s"})",
       "invalid value for `pub_date`: the day is out of range for the month"},
  };
  for (const Case& c : cases) {
    auto release = read_release_manifest(c.document);
    ASSERT_FALSE(release) << c.document;
    EXPECT_EQ(release.error(), c.error) << c.document;
  }
}

TEST(Rfc3339Test, ChecksFormAndCalendar) {
  for (const char* good : {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-05-01 12:00:00+02:00",
                           "2024-02-29T23:59:60.123456789-11:30", "2000-02-29T00:00:00Z"}) {
    EXPECT_TRUE(check_rfc3339(good)) << good;
  }
  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {"", "the year is not 4 digits"},
      {"2024-5-01T00:00:00Z", "the month is not 2 digits"},
      {"2024-13-01T00:00:00Z", "the month is out of range"},
      {"1900-02-29T00:00:00Z", "the day is out of range for the month"},
      {"2024-05-01", "a separator is missing after the day"},
      {"2024-05-01T24:00:00Z", "the hour is out of range"},
      {"2024-05-01T12:00:00", "the offset from UTC is missing"},
      {"2024-05-01T12:00:00.Z", "the fraction of a second has no digits"},
      {"2024-05-01T12:00:00+0200", "a separator is missing after the offset hour"},
      {"2024-05-01T12:00:00Z ", "there is text after the date and time"},
  };
  for (const Case& c : bad) {
    auto checked = check_rfc3339(c.text);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error(), c.error) << c.text;
  }
}

TEST(UpdateAddressTest, TheVariableGivesTheAddressNoneOrTheBuiltIn) {
  EXPECT_EQ(update_url_from(nullptr), std::string(BUILT_IN_UPDATE_URL));
  EXPECT_EQ(update_url_from("\xff\xfe"), std::string(BUILT_IN_UPDATE_URL));  // not UTF-8
  EXPECT_EQ(update_url_from(""), std::nullopt);
  EXPECT_EQ(update_url_from(" \t\n"), std::nullopt);
  EXPECT_EQ(update_url_from("\u3000\u00a0"), std::nullopt);  // Unicode white space
  EXPECT_EQ(update_url_from(" https://h/x "), " https://h/x ");  // kept as set
  EXPECT_TRUE(std::string_view(BUILT_IN_UPDATE_URL).starts_with("https://"));
  EXPECT_TRUE(std::string_view(BUILT_IN_UPDATE_URL).ends_with("/launcher/latest.json"));
}

TEST(UpdateAddressTest, SchemesOfAddressesAndWhyOthersAreNone) {
  struct Case {
    const char* address;
    const char* scheme;  // or the error
    bool valid;
  };
  const Case cases[] = {
      {"https://releases.example/launcher/latest.json", "https", true},
      {"HTTPS://h:8443/x?{{target}}", "https", true},
      {"http://h/x", "http", true},
      {"ftp://h/x", "ftp", true},
      {"mailto:someone@example.com", "mailto", true},
      {"https://user:pw@[::1]:443/x", "https", true},
      {"https://h:/x", "https", true},  // an empty port is the default one
      {"releases.example/latest.json", "relative URL without a base", false},
      {"/latest.json", "relative URL without a base", false},
      {" https://h/x", "relative URL without a base", false},
      {"1http://h/x", "relative URL without a base", false},
      {"https://", "empty host", false},
      {"https:///x", "https", true},  // the slashes before the host are skipped
      {"https://?q", "empty host", false},
      {"https://h:99999/x", "invalid port number", false},
      {"https://h:8x/x", "invalid port number", false},
      {"https://[::1/x", "invalid IPv6 address", false},
      {"https://a b/x", "invalid domain character", false},
  };
  for (const Case& c : cases) {
    auto scheme = address_scheme(c.address);
    ASSERT_EQ(static_cast<bool>(scheme), c.valid) << c.address;
    EXPECT_EQ(c.valid ? *scheme : scheme.error(), c.scheme) << c.address;
  }
}

TEST(UpdateAddressTest, PlaceholdersAreFilledPlainOrPercentEncoded) {
  EXPECT_EQ(fill_placeholders("https://h/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?v={{current_version}}",
                              "0.1.4"),
            "https://h/linux/x86_64/appimage/0.1.4?v=0.1.4");
  EXPECT_EQ(fill_placeholders("https://h/%7B%7Btarget%7D%7D-%7B%7Bcurrent_version%7D%7D", "0.1.4"),
            "https://h/linux-0.1.4");
  EXPECT_EQ(fill_placeholders("https://h/{{other}}/{target}", "0.1.4"), "https://h/{{other}}/{target}");
}

TEST(ContentLengthTest, CountsOnlyDecimalNumbersThatFit) {
  EXPECT_EQ(content_length_value("5"), 5u);
  EXPECT_EQ(content_length_value("+5"), 5u);
  EXPECT_EQ(content_length_value("0"), 0u);
  EXPECT_EQ(content_length_value("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "++5", "-5", "5x", " 5", "0x10", "18446744073709551616"}) {
    EXPECT_EQ(content_length_value(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace torvane::backend
