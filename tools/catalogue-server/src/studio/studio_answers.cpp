/*
 * Writes small JSON objects as text. Each function makes its own json::Writer, adds the members in
 * a fixed order, closes what it opened from the inside out and returns the text with take(). The
 * functions share no state and check none of their input, so the caller chooses the answer that
 * fits. An empty list still leaves its key with an empty array or object.
 */
#include "studio/studio_answers.hpp"

#include "answers/answers.hpp"

namespace torvane::catalogue_server {

std::string missing_chunks_json(const std::vector<std::string>& missing,
                                const std::map<std::string, std::uint64_t>& present) {
  json::Writer out(64 + 67 * (missing.size() + present.size()));
  out.begin_object();
  out.key("missing");
  out.begin_array();
  for (const std::string& hash : missing) out.string(hash);
  out.end_array();
  out.key("present");
  out.begin_object();
  // Hashes come out in the map's sorted order, as keys with their sizes as values.
  for (const auto& [hash, size] : present) write_member(out, hash, size);
  out.end_object();
  out.end_object();
  return out.take();
}

std::string committed_build_json(std::string_view version, std::uint64_t total_size, std::string_view platform,
                                 const CommittedVersion& committed) {
  json::Writer out;
  out.begin_object();
  write_member(out, "version", version);
  write_member(out, "total_size", total_size);
  write_flag(out, "new_version", committed.new_version);
  write_member(out, "platform", platform);
  write_flag(out, "released", committed.released);
  out.key("branches");
  out.begin_array();
  // Branch names keep the order they have in `committed`.
  for (const std::string& branch : committed.branches) out.string(branch);
  out.end_array();
  out.end_object();
  return out.take();
}

std::string missing_platforms_json(std::string_view error, const std::vector<std::string>& platforms) {
  json::Writer out;
  out.begin_object();
  write_member(out, "error", error);
  out.key("missing_platforms");
  out.begin_array();
  for (const std::string& platform : platforms) out.string(platform);
  out.end_array();
  out.end_object();
  return out.take();
}

std::string expose_json(std::string_view error, std::string_view game, std::string_view version) {
  json::Writer out;
  out.begin_object();
  write_member(out, "error", error);
  out.key("expose");
  // An array even though it holds a single game and version, so a reader can loop over it.
  out.begin_array();
  out.begin_object();
  write_member(out, "game", game);
  write_member(out, "version", version);
  out.end_object();
  out.end_array();
  out.end_object();
  return out.take();
}

std::string remaining_json(std::uint64_t remaining) {
  json::Writer out;
  out.begin_object();
  write_member(out, "remaining", remaining);
  out.end_object();
  return out.take();
}

}  // namespace torvane::catalogue_server
