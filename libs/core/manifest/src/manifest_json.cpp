#include "torvane/core/manifest_json.hpp"

namespace torvane::core {

std::string manifest_to_json(const Manifest& manifest) {
  json::Writer writer(128);
  serialize_manifest(manifest, writer);
  return writer.take();
}

void serialize_manifest(const Manifest& manifest, json::Writer& writer) { json::write(writer, manifest); }

Result<Manifest, json::Error> deserialize_manifest(json::Reader& reader) { return json::read<Manifest>(reader); }

Result<Manifest, json::Error> parse_manifest_document(std::string_view document) {
  return json::parse<Manifest>(document);
}

}  // namespace torvane::core
