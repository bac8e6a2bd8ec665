#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "io_error.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/client/install/verify.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {

using detail::io_error;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0
// when its first bytes are not one. Only the shortest form counts, and
// neither surrogates nor values above U+10FFFF.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t& bad_prefix) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad_prefix = 1;
    return 0;
  }
  for (std::size_t at = 1; at < length; ++at) {
    const bool ends = at >= bytes.size();
    const auto next = ends ? 0 : static_cast<unsigned char>(bytes[at]);
    const bool fits = !ends && (at == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF);
    if (!fits) {
      bad_prefix = at;  // the bytes that began a sequence, replaced as one
      return 0;
    }
  }
  return length;
}

// A file name as text: each ill-formed part becomes one U+FFFD.
std::string name_text(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  while (!name.empty()) {
    if (static_cast<unsigned char>(name[0]) < 0x80) {
      text += name[0];
      name.remove_prefix(1);
      continue;
    }
    std::size_t bad = 0;
    if (const std::size_t length = valid_sequence_length(name, bad)) {
      text += name.substr(0, length);
      name.remove_prefix(length);
    } else {
      text += kReplacement;
      name.remove_prefix(bad);
    }
  }
  return text;
}

struct PendingFolder {
  std::filesystem::path path;
  std::string text;  // relative to the install folder; empty for the install folder itself
};

}  // namespace

Result<std::vector<std::string>, ClientError> scan_extra_files(const std::filesystem::path& install,
                                                               const std::vector<core::FileEntry>& files) {
  std::unordered_set<std::string_view> named;
  named.reserve(files.size());
  for (const core::FileEntry& file : files) named.insert(file.path);

  std::vector<std::string> extras;
  std::vector<PendingFolder> stack{{install, {}}};
  while (!stack.empty()) {
    const PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    auto entries = sys::list_folder(folder.path);
    if (!entries) {
      if (entries.error().not_found()) continue;
      return fail(io_error(entries.error()));
    }
    for (const sys::FolderEntry& entry : *entries) {
      std::string text = folder.text.empty() ? name_text(entry.name) : folder.text + "/" + name_text(entry.name);
      // A link to a folder is listed like a file and never walked into.
      if (entry.kind == sys::FileKind::Folder) {
        stack.push_back({folder.path / entry.name, std::move(text)});
      } else if (!named.contains(text)) {
        extras.push_back(std::move(text));
      }
    }
  }
  std::sort(extras.begin(), extras.end());
  return extras;
}

Result<std::vector<std::string>, ClientError> find_extra_files(const GameDirs& dirs) {
  TORVANE_TRY(const std::optional<core::Manifest> installed, load_manifest_json(dirs.state));
  static const std::vector<core::FileEntry> no_files;
  return scan_extra_files(dirs.install, installed ? installed->files : no_files);
}

}  // namespace torvane::client
