#pragma once
// The one JSON form of a manifest: compact, keys in declared order, `launch`
// left out when none. Readers accept each record as an object or as an array
// of its values, and check only shape and field types (validate_manifest
// decides whether a manifest is acceptable).

#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/core/manifest.hpp"
#include "torvane/json/record.hpp"

namespace torvane::core {

constexpr auto json_record(json::Tag<ChunkRef>) {
  return json::record<ChunkRef>("ChunkRef",  //
                                json::required("hash", &ChunkRef::hash),
                                json::required("offset", &ChunkRef::offset),
                                json::required("size", &ChunkRef::size),
                                json::required("zsize", &ChunkRef::zsize));
}

constexpr auto json_record(json::Tag<FileEntry>) {
  return json::record<FileEntry>("FileEntry",  //
                                 json::required("path", &FileEntry::path),
                                 json::required("size", &FileEntry::size),
                                 json::required("hash", &FileEntry::hash),
                                 json::defaulted("executable", &FileEntry::executable),
                                 json::required("chunks", &FileEntry::chunks));
}

constexpr auto json_record(json::Tag<Manifest>) {
  return json::record<Manifest>("Manifest",  //
                                json::required("format", &Manifest::format),
                                json::required("game", &Manifest::game),
                                json::required("version", &Manifest::version),
                                json::optional("launch", &Manifest::launch, json::WhenNone::LeaveOut),
                                json::required("files", &Manifest::files));
}

// The whole compact document of `manifest`, as uploaded and stored: the
// bytes json::to_json gives, written by a faster path of its own.
std::string manifest_to_json(const Manifest& manifest);

// Writes the manifest object at the writer's current value position (a whole
// document, or the value of a member of a larger one).
void serialize_manifest(const Manifest& manifest, json::Writer& writer);

// Reads one manifest value at the reader's position and leaves the reader
// just after it.
Result<Manifest, json::Error> deserialize_manifest(json::Reader& reader);

// A whole manifest document: the value with only whitespace around it.
Result<Manifest, json::Error> parse_manifest_document(std::string_view document);

}  // namespace torvane::core
