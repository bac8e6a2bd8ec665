#include "torvane/core/manifest_json.hpp"

namespace torvane::core {

void serialize_manifest(const Manifest& manifest, json::Writer& writer) { json::write(writer, manifest); }

Result<Manifest, json::Error> deserialize_manifest(json::Reader& reader) { return json::read<Manifest>(reader); }

Result<Manifest, json::Error> parse_manifest_document(std::string_view document) {
  return json::parse<Manifest>(document);
}

}  // namespace torvane::core
