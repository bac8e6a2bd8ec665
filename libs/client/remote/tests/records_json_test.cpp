#include "torvane/client/remote/records_json.hpp"

#include <gtest/gtest.h>

namespace torvane::client {
namespace {

// The message without its " at line L column C".
template <class T>
std::string message_of(const Result<T, json::Error>& result) {
  return result ? std::string("ok") : result.error().message();
}

constexpr std::string_view CHANNEL = R"({"version":"1.0","total_size":5,"published_at":"t"})";

TEST(CatalogueRecords, DefaultsOfGamesAndChannels) {
  auto games = parse_games(std::string(R"({"games":[{"slug":"a","name":"A","channels":{"stable":)") +
                           std::string(CHANNEL) + "}}]}");
  ASSERT_TRUE(games) << games.error().to_string();
  ASSERT_EQ(games->games.size(), 1u);
  const GameInfo& game = games->games[0];
  EXPECT_EQ(game.visibility, "public");
  const ChannelInfo& channel = game.channels.at("stable");
  EXPECT_EQ(channel, (ChannelInfo{"1.0", 5, "t", "public", false, true, false}));
  EXPECT_EQ(games->cdn, std::nullopt);
}

TEST(CatalogueRecords, ReadRefusals) {
  struct Case {
    std::string document;
    std::string message;
  };
  // Each as a Games document, so every record is reached through its holder.
  auto game = [](std::string body) { return R"({"games":[)" + body + "]}"; };
  const std::string channel(CHANNEL);
  const Case cases[] = {
      {game(R"({"slug":"a","name":"b"})"), "missing field `channels`"},
      {game(R"({})"), "missing field `slug`"},
      {game(R"({"slug":"a","name":"b","visibility":null,"channels":{}})"),
       "invalid type: null, expected a string"},
      {game(R"({"slug":"a","name":"b","channels":null})"), "invalid type: null, expected a map"},
      {game(R"({"slug":"a","name":"b","channels":[]})"), "invalid type: sequence, expected a map"},
      {game(R"({"slug":"a","name":"b","channels":{"c":{"version":"1","total_size":1,"published_at":"t","playable":null}}})"),
       "invalid type: null, expected a boolean"},
      {game(R"(["a","b"])"), "invalid length 3, expected struct GameInfo with 4 elements"},
      {game(R"(["a","b","public",{}, 1])"), "trailing characters"},
      {game(R"(["a","b","public",{},])"), "trailing comma"},
      {game(R"(3)"), "invalid type: integer `3`, expected struct GameInfo"},
      {game(R"({"slug":"a","name":"b","channels":{"c":["1",1]}})"),
       "invalid length 2, expected struct ChannelInfo with 7 elements"},
      {game(R"({"slug":"a","name":"b","channels":{"c":["1",1,"t","public",false,true,false,1]}})"),
       "trailing characters"},
      {game(R"({"slug":"a","name":"b","channels":{"c":{"version":"1","total_size":-1,"published_at":"t"}}})"),
       "invalid value: integer `-1`, expected u64"},
      {game(R"({"slug":"a","name":"b","channels":{"c":{"version":"1","total_size":"5","published_at":"t"}}})"),
       R"(invalid type: string "5", expected u64)"},
      {R"({"games":{}})", "invalid type: map, expected a sequence"},
      {R"([[], null, 1])", "trailing characters"},
      {R"({"games":[],"games":[]})", "duplicate field `games`"},
      {R"({"cdn":"x"})", "missing field `games`"},
      {R"({"games":[{"name":"b","channels":{}}]})", "missing field `slug`"},
      {"", "EOF while parsing a value"},
      {"\xef\xbb\xbf{\"games\":[]}", "expected value"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(parse_games(c.document)), c.message) << c.document;

  // The position names the byte where the reader stopped.
  auto missing = parse_games(game(R"({"slug":"a","name":"b"})"));
  EXPECT_EQ(missing.error().to_string(), "missing field `channels` at line 1 column 33");
}

TEST(CatalogueRecords, ArrayFormsAndMapOrder) {
  auto games = parse_games(R"([[["g","G",{"Beta":["2",2,"t"],"alpha":["1",1,"t","open",true,false,true],"alpha":["3",3,"t"]}]]])");
  // Positionally the map would be `visibility`.
  EXPECT_EQ(message_of(games), "invalid type: map, expected a string");

  games = parse_games(R"([[["g","G","private",{"Beta":["2",2,"t"],"alpha":["1",1,"t","open",true,false,true],"alpha":["3",3,"t"]}]], null])");
  ASSERT_TRUE(games) << games.error().to_string();
  const auto& channels = games->games.at(0).channels;
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels.begin()->first, "Beta");  // byte order: upper case first
  EXPECT_EQ(channels.at("alpha").version, "3");  // a repeated key keeps the last value
  EXPECT_EQ(channels.at("alpha").access, "public");
  EXPECT_EQ(games->games.at(0).visibility, "private");
}

TEST(ChannelPointerRecord, FormsDefaultsAndRefusals) {
  const std::string seven = R"(["g","stable","1.0","manifests/k.json","ab",18446744073709551615,"t")";
  auto pointer = parse_channel_pointer(seven + "]\n");
  ASSERT_TRUE(pointer) << pointer.error().to_string();
  EXPECT_FALSE(pointer->is_private);
  EXPECT_TRUE(pointer->platforms.empty());
  EXPECT_EQ(pointer->total_size, 18446744073709551615ull);

  auto with_platforms = parse_channel_pointer(
      R"({"x":[{"deep":[[{"a":[1,{"b":null}]}]]}],"game":"g","channel":"c","version":"1","manifest_key":"k",)"
      R"("manifest_sha256":"s","total_size":1,"published_at":"t","private":true,"x":0,)"
      R"("platforms":{"windows-x86_64":{"manifest_key":"w","manifest_sha256":"ws","total_size":2}}})");
  ASSERT_TRUE(with_platforms) << with_platforms.error().to_string();
  EXPECT_TRUE(with_platforms->is_private);
  EXPECT_EQ(with_platforms->platforms.at("windows-x86_64"), (PlatformBuild{"w", "ws", 2}));

  struct Case {
    std::string document;
    std::string message;
  };
  const std::string fields = R"("game":"g","channel":"c","version":"1","manifest_key":"k","manifest_sha256":"s","published_at":"t")";
  const Case cases[] = {
      {R"(["g","stable","1.0","k","ab",1])", "invalid length 6, expected struct ChannelPointer with 9 elements"},
      {"{" + fields + R"(,"total_size":1,"private":false,"private":false})", "duplicate field `private`"},
      {"{" + fields + R"(,"total_size":1,"platforms":null})", "invalid type: null, expected a map"},
      {"{" + fields + R"(,"total_size":18446744073709551616})", "invalid type: floating point"},
      {"{" + fields + R"(,"total_size":1.0})", "invalid type: floating point"},
      {"{" + fields + R"(,"total_size":1e3})", "invalid type: floating point"},
      {"{" + fields + R"(,"total_size":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + fields + R"(,"total_size":1,"platforms":{"w":["k","s"]}})",
       "invalid length 2, expected struct PlatformBuild with 3 elements"},
      {seven + "] x", "trailing characters"},
      {"  ", "EOF while parsing a value"},
      {"null", "invalid type: null, expected struct ChannelPointer"},
  };
  for (const auto& c : cases) {
    auto message = message_of(parse_channel_pointer(c.document));
    // Floating-point digits in a message are ours to choose: compare up to them.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.document;
    if (c.message.find("floating") != std::string::npos) {
      EXPECT_NE(message.find(", expected u64"), std::string::npos);
    }
  }
}

TEST(ChannelPointerRecord, AnswerBodyThatDoesNotReadIsADecodeError) {
  auto url = *http::Url::parse("http://127.0.0.1:1/p");
  auto read = read_channel_pointer(http::Response(200, url, {}, "{} x"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is_decode());
  EXPECT_EQ(read.error().to_string(), "error decoding response body");
  ASSERT_EQ(read.error().causes().size(), 1u);
  EXPECT_EQ(read.error().causes()[0], "missing field `game` at line 1 column 2");
}

TEST(DeviceCodeRecord, AllFiveRequired) {
  auto code = parse_device_code(
      R"({"device_code":"d","user_code":"U","verification_uri_complete":"http://v","interval":5,"expires_in":600,"extra":[]})");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, (DeviceCode{"d", "U", "http://v", 5, 600}));
  EXPECT_EQ(message_of(parse_device_code(R"({"device_code":"d","user_code":"U","verification_uri_complete":"v","interval":5})")),
            "missing field `expires_in`");
  EXPECT_EQ(message_of(parse_device_code(R"(["d","U","v",2.5,1])")).substr(0, 28), "invalid type: floating point");
  EXPECT_EQ(message_of(parse_device_code(R"(["d","U","v",2])")),
            "invalid length 4, expected struct DeviceCode with 5 elements");
}

TEST(GrantResponseRecord, GrantAndGamesRequiredCdnOptional) {
  auto grant = parse_grant_response(R"({"grant":"t","games":[],"cdn":null})");
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->cdn, std::nullopt);
  EXPECT_EQ(message_of(parse_grant_response(R"({"games":[]})")), "missing field `grant`");
  EXPECT_EQ(message_of(parse_grant_response(R"(["t"])")),
            "invalid length 1, expected struct GrantResponse with 3 elements");
}

}  // namespace
}  // namespace torvane::client
