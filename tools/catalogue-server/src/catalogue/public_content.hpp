#pragma once
// What the public CDN holds: the pointers of the channels everyone may play,
// and the manifests and chunks of the builds that are not private. The CDN's
// routes answer by these rules, and the CDN folder is written by them.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/catalogue_file.hpp"
#include "torvane/catalogue_server/player_catalogue.hpp"

namespace torvane::catalogue_server {

const Channel* find_channel(const CatalogueRecords& records, std::string_view slug, std::string_view channel,
                            const Game** game = nullptr);
// The build the channel points to, whoever may play it.
std::optional<ChannelPointer> find_pointer(const CatalogueRecords& records, std::string_view slug,
                                           std::string_view channel);
// The pointer of a channel everyone may play, named by a valid slug and
// channel name; none for any other.
std::optional<ChannelPointer> find_public_pointer(const CatalogueRecords& records, std::string_view slug,
                                                  std::string_view channel);
bool is_public_manifest(const CatalogueRecords& records, std::string_view key);
bool is_public_chunk(const CatalogueRecords& records, std::string_view hash);

struct PublicContent {
  std::vector<ChannelPointer> pointers;
  std::set<std::string> manifest_keys;  // each a valid manifest key
  std::set<std::string> chunks;         // each a valid content hash
};
PublicContent public_content(const CatalogueRecords& records);

}  // namespace torvane::catalogue_server
