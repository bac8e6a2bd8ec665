#pragma once
// The records the catalogue and content server sends. The launcher only
// reads them; they are plain values and every copy is deep. Fields are in
// declared order, which is also the order of their JSON array form.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::client {

// Both "public" defaults (a game's visibility, a channel's access) come from here.
std::string default_access();

// One channel of a game, as the catalogue lists it.
struct ChannelInfo {
  std::string version;
  std::uint64_t total_size = 0;
  std::string published_at;
  std::string access = default_access();
  bool is_private = false;  // JSON key "private"
  bool playable = true;
  bool can_join = false;

  friend bool operator==(const ChannelInfo&, const ChannelInfo&) = default;
};

// Maps of these records are ordered by the bytes of the key.
using ChannelInfoMap = std::map<std::string, ChannelInfo, std::less<>>;

// One game of the catalogue.
struct GameInfo {
  std::string slug;
  std::string name;
  std::string visibility = default_access();
  ChannelInfoMap channels;

  friend bool operator==(const GameInfo&, const GameInfo&) = default;
};

// One platform's build within a channel pointer.
struct PlatformBuild {
  std::string manifest_key;     // below the CDN base
  std::string manifest_sha256;  // of the manifest file's bytes, lower-case hex
  std::uint64_t total_size = 0;

  friend bool operator==(const PlatformBuild&, const PlatformBuild&) = default;
};

using PlatformBuildMap = std::map<std::string, PlatformBuild, std::less<>>;

// The build that one channel of one game points to. With `platforms` empty,
// the pointer's own key, digest and size are the build of every platform.
struct ChannelPointer {
  std::string game;
  std::string channel;
  std::string version;
  std::string manifest_key;
  std::string manifest_sha256;
  std::uint64_t total_size = 0;
  std::string published_at;
  bool is_private = false;  // JSON key "private"
  PlatformBuildMap platforms;

  friend bool operator==(const ChannelPointer&, const ChannelPointer&) = default;
};

// The answer of the game list.
struct Games {
  std::vector<GameInfo> games;
  std::optional<std::string> cdn;
};

// The answer of the access-grant request.
struct GrantResponse {
  std::string grant;
  std::vector<GameInfo> games;  // what the signed-in user may see, private games included
  std::optional<std::string> cdn;
};

// The answer of the device-code request.
struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri_complete;
  std::uint64_t interval = 0;    // seconds between polls
  std::uint64_t expires_in = 0;  // seconds the code stays valid

  friend bool operator==(const DeviceCode&, const DeviceCode&) = default;
};

// The build that serves `platform`, exactly matched; none when a pointer
// lists platforms and this one is not among them.
std::optional<PlatformBuild> build_for_platform(const ChannelPointer& pointer, std::string_view platform);

}  // namespace torvane::client
