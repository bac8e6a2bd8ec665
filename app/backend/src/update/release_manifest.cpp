/*
 * Turns the update endpoint's JSON answer into a LauncherRelease. The codec fills a
 * ManifestDocument member by member, then read_release_manifest parses the version, checks the
 * date and picks one url and signature pair. That pair comes from the `platforms` map when the
 * document has one and from the top-level fields otherwise. The first problem met ends the read
 * with a text for the caller. The signature is only carried along here; nothing in this code
 * verifies it.
 */
#include "torvane/backend/update/release_manifest.hpp"

#include <fmt/format.h>

#include <map>

#include "torvane/backend/update/rfc3339.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/map.hpp"
#include "torvane/json/record.hpp"

namespace torvane::backend {

namespace {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

constexpr auto json_record(json::Tag<PlatformEntry>) {
  return json::record<PlatformEntry>("PlatformEntry", json::required("url", &PlatformEntry::url),
                                     json::required("signature", &PlatformEntry::signature));
}

// The manifest as served. `name` is another key for `version`.
struct ManifestDocument {
  // The one member without an optional: read_members refuses a document that never sets it.
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // An absent map and an empty one differ. Absent sends pick_entry to the top-level `url` and
  // `signature`; empty counts as present, so the lookup fails even if those two fields are set.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

}  // namespace

}  // namespace torvane::backend

namespace torvane::json {

template <>
struct Codec<backend::ManifestDocument> {
  using Document = backend::ManifestDocument;
  static std::string expected() { return "struct UpdateManifest"; }

  static Result<void, Error> read(Reader& reader, Document& out) {
    const int c = reader.peek_after_whitespace();
    if (c < 0) return fail(reader.peek_error(message::EOF_VALUE));
    if (c != '{') return fail(reader.invalid_type(expected()));
    TORVANE_TRY_VOID(reader.enter());
    TORVANE_TRY_VOID(read_members(reader, out));
    // read_members has already consumed the closing brace by the time this runs.
    reader.leave();
    return {};
  }

 private:
  // Each value is both a bit position in `seen` and an index into NAMES, so the order here must
  // match that array. Other stays last because it has no name.
  enum Key : unsigned { Version, Notes, PubDate, Platforms, Url, Signature, Other };

  static Key key_of(std::string_view key) {
    // Both keys share one bit, so a document that holds `version` and `name` together is refused
    // as a duplicate of `version`.
    if (key == "version" || key == "name") return Version;
    if (key == "notes") return Notes;
    if (key == "pub_date") return PubDate;
    if (key == "platforms") return Platforms;
    if (key == "url") return Url;
    if (key == "signature") return Signature;
    return Other;
  }

  // Must not be called with Other: its value is 6, and NAMES ends at index 5.
  static std::string_view field_name(Key key) {
    static constexpr std::string_view NAMES[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
    return NAMES[key];
  }

  static Result<void, Error> read_value(Reader& reader, Document& out, Key key) {
    switch (key) {
      case Version: return Codec<std::string>::read(reader, out.version);
      case Notes: return Codec<std::optional<std::string>>::read(reader, out.notes);
      case PubDate: return Codec<std::optional<std::string>>::read(reader, out.pub_date);
      case Platforms:
        return Codec<std::optional<std::map<std::string, backend::PlatformEntry>>>::read(reader, out.platforms);
      case Url: return Codec<std::optional<std::string>>::read(reader, out.url);
      case Signature: return Codec<std::optional<std::string>>::read(reader, out.signature);
      // The value of an unknown key still has to be consumed, or the reader would not stand at the
      // next comma or brace.
      case Other: return reader.skip_value();
    }
    return reader.skip_value();
  }

  // A record's own errors stand past the closing brace when it comes next.
  static Error member_error(Reader& reader, std::string message) {
    if (reader.peek_after_whitespace() == '}') reader.eat();
    return reader.error(message);
  }

  static Result<void, Error> read_members(Reader& reader, Document& out) {
    // One bit per known key: after `version` (bit 0) and `notes` (bit 1) it holds 0b11.
    unsigned seen = 0;
    bool first = true;
    for (;;) {
      TORVANE_TRY(const bool more, reader.next_key(first));
      if (!more) break;
      TORVANE_TRY(const std::string_view key_text, reader.parse_string());
      const Key key = key_of(key_text);
      if (key != Other) {
        // A repeated key fails before its value is read, so the first value is never overwritten.
        // Unknown keys may repeat, as they set no bit.
        if (seen & (1u << key)) return fail(member_error(reader, fmt::format("duplicate field `{}`", field_name(key))));
        seen |= 1u << key;
      }
      TORVANE_TRY_VOID(reader.colon());
      TORVANE_TRY_VOID(read_value(reader, out, key));
    }
    if (!(seen & (1u << Version))) return fail(member_error(reader, "missing field `version`"));
    reader.eat();  // the closing brace
    return {};
  }
};

}  // namespace torvane::json

namespace torvane::backend {

// Ordered from the most specific key to the plain platform; pick_entry takes the first match, so
// swapping them would let a general entry hide the one made for this bundle.
std::array<std::string, 2> update_platform_keys() {
  return {fmt::format("{}-{}", core::NATIVE_PLATFORM, UPDATE_BUNDLE), std::string(core::NATIVE_PLATFORM)};
}

namespace {

// The top-level case moves the strings out of the document, so its `url` and `signature` must not
// be read afterwards. The map case copies the entry it finds.
Result<PlatformEntry, std::string> pick_entry(ManifestDocument& document) {
  if (!document.platforms) {
    if (!document.url) return fail(std::string("the `url` field was not set on the updater response"));
    if (!document.signature) return fail(std::string("the `signature` field was not set on the updater response"));
    return PlatformEntry{std::move(*document.url), std::move(*document.signature)};
  }
  const auto keys = update_platform_keys();
  for (const std::string& key : keys) {
    if (auto found = document.platforms->find(key); found != document.platforms->end()) return found->second;
  }
  return fail(fmt::format("None of the fallback platforms `[\"{}\", \"{}\"]` were found in the response `platforms` "
                          "object",
                          keys[0], keys[1]));
}

}  // namespace

Result<LauncherRelease, std::string> read_release_manifest(std::string_view document_text) {
  auto document = json::parse<ManifestDocument>(document_text);
  if (!document) return fail(document.error().to_string());
  LauncherRelease release;
  // A manifest version of "v1.2.3" is accepted and becomes 1.2.3.
  TORVANE_TRY(release.version, parse_semver(without_leading_v(document->version)));
  // The date is optional, but a malformed one fails the whole manifest. It is only checked, and
  // stays text in the release.
  if (document->pub_date) {
    if (auto checked = check_rfc3339(*document->pub_date); !checked) {
      return fail(fmt::format("invalid value for `pub_date`: {}", checked.error()));
    }
  }
  TORVANE_TRY(PlatformEntry entry, pick_entry(*document));
  release.notes = std::move(document->notes);
  release.pub_date = std::move(document->pub_date);
  release.url = std::move(entry.url);
  release.signature = std::move(entry.signature);
  return release;
}

}  // namespace torvane::backend
