#pragma once
// The studio API's answers that the pipeline reads: which chunks the server
// lacks, and a committed build.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "torvane/json/map.hpp"
#include "torvane/json/record.hpp"

namespace torvane::publisher {

// One missing-chunk answer: chunks the server does not hold, and the
// compressed length of those it does.
struct MissingChunks {
  std::vector<std::string> missing;
  std::map<std::string, std::uint32_t> present;

  friend bool operator==(const MissingChunks&, const MissingChunks&) = default;
};

constexpr auto json_record(json::Tag<MissingChunks>) {
  return json::record<MissingChunks>("MissingChunks",  //
                                     json::required("missing", &MissingChunks::missing),
                                     json::required("present", &MissingChunks::present));
}

// The server's answer to one build commit, kept as it was given.
struct CommittedBuild {
  std::string version;
  std::uint64_t total_size = 0;
  bool new_version = false;
  std::string platform;
  bool released = false;
  std::vector<std::string> branches;

  friend bool operator==(const CommittedBuild&, const CommittedBuild&) = default;
};

constexpr auto json_record(json::Tag<CommittedBuild>) {
  return json::record<CommittedBuild>("CommittedBuild",  //
                                      json::required("version", &CommittedBuild::version),
                                      json::required("total_size", &CommittedBuild::total_size),
                                      json::required("new_version", &CommittedBuild::new_version),
                                      json::required("platform", &CommittedBuild::platform),
                                      json::required("released", &CommittedBuild::released),
                                      json::required("branches", &CommittedBuild::branches));
}

}  // namespace torvane::publisher
