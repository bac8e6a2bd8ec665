#pragma once
// The answer bodies of the studio's build API.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/catalogue_server/studio_store.hpp"

namespace torvane::catalogue_server {

// {"missing": [...], "present": {hash: compressed length}}
std::string missing_chunks_json(const std::vector<std::string>& missing,
                                const std::map<std::string, std::uint64_t>& present);
// The CommittedBuild fields.
std::string committed_build_json(std::string_view version, std::uint64_t total_size, std::string_view platform,
                                 const CommittedVersion& committed);
// {"error": error, "missing_platforms": [...]}
std::string missing_platforms_json(std::string_view error, const std::vector<std::string>& platforms);
// {"error": error, "expose": [{"game": game, "version": version}]}
std::string expose_json(std::string_view error, std::string_view game, std::string_view version);
// {"remaining": remaining}
std::string remaining_json(std::uint64_t remaining);

}  // namespace torvane::catalogue_server
