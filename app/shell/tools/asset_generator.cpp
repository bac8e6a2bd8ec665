// torvane-asset-generator: turns the page's build output into the C++ source
// that embeds it. Every file is stored Brotli-compressed with its size; the
// SHA-256 of each script module (and of any inline script of an HTML file)
// becomes a hash source of the page's policy. The window icon is embedded as
// it is.
//
//   torvane-asset-generator OUTPUT.cpp DIST_FOLDER ICON.png

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Asset {
  std::string path;  // "/assets/index-abc.js"
  Bytes compressed;
  std::size_t size = 0;
  std::vector<std::string> inline_hashes;
};

[[noreturn]] void die(const std::string& message) {
  fmt::print(stderr, "torvane-asset-generator: {}\n", message);
  std::exit(1);
}

Bytes read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die(fmt::format("cannot read {}", path.string()));
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool has_extension(std::string_view path, std::string_view extension) { return path.ends_with(extension); }

BrotliEncoderMode mode_for(std::string_view path) {
  if (has_extension(path, ".woff") || has_extension(path, ".woff2")) return BROTLI_MODE_FONT;
  for (std::string_view text : {".html", ".js", ".css", ".svg", ".json", ".txt"}) {
    if (has_extension(path, text)) return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

Bytes compress(const Bytes& bytes, BrotliEncoderMode mode) {
  Bytes out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(), bytes.data(), &size,
                             out.data())) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// The policy's quoted hash source: 'sha256-<base64 of the digest>'.
std::string hash_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("'sha256-{}'", text);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The bodies of the <script> elements that have no src attribute.
std::vector<std::string> inline_scripts(std::string_view html) {
  const std::string folded = lower(html);
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                          tag.find("\nsrc=") != std::string_view::npos;
    const std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
    if (!external) scripts.emplace_back(body);
    at = close;
  }
  return scripts;
}

std::vector<Asset> collect(const fs::path& dist) {
  if (!fs::is_regular_file(dist / "index.html")) die(fmt::format("no index.html in {}", dist.string()));
  std::vector<Asset> assets;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    Asset asset;
    asset.path = "/" + entry.path().lexically_relative(dist).generic_string();
    const Bytes bytes = read_whole(entry.path());
    asset.size = bytes.size();
    asset.compressed = compress(bytes, mode_for(asset.path));
    if (has_extension(asset.path, ".html")) {
      for (const std::string& script : inline_scripts({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
        asset.inline_hashes.push_back(hash_source(script));
      }
    }
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return assets;
}

std::vector<std::string> module_hashes(const fs::path& dist, const std::vector<Asset>& assets) {
  std::vector<std::string> hashes;
  for (const Asset& asset : assets) {
    if (!has_extension(asset.path, ".js")) continue;
    const Bytes bytes = read_whole(dist / asset.path.substr(1));
    hashes.push_back(hash_source({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
  }
  return hashes;
}

// A string literal of the bytes: printable characters as they are, the rest
// as three-digit octal escapes (which never run into the next character).
void write_literal(std::ostream& out, const Bytes& bytes) {
  constexpr std::size_t PER_LINE = 96;
  out << "    \"";
  std::size_t on_line = 0;
  for (const std::uint8_t byte : bytes) {
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
      out << static_cast<char>(byte);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out << escape;
    }
    if (++on_line == PER_LINE) {
      out << "\"\n    \"";
      on_line = 0;
    }
  }
  out << "\"";
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& hashes, const Bytes& icon) {
  std::ostringstream out;
  out << "// Generated by torvane-asset-generator from the page's build output. Do not edit.\n\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"torvane/shell/page_assets.hpp\"\n\n"
      << "namespace torvane::shell {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].path << ": " << assets[i].size << " bytes\n";
    out << "constexpr char FILE_" << i << "[] =\n";
    write_literal(out, assets[i].compressed);
    out << ";\n\n";
    if (!assets[i].inline_hashes.empty()) {
      out << "constexpr std::string_view INLINE_" << i << "[] = {";
      for (const std::string& hash : assets[i].inline_hashes) out << cpp_string(hash) << ", ";
      out << "};\n\n";
    }
  }
  out << "constexpr char ICON[] =\n";
  write_literal(out, icon);
  out << ";\n\n";
  out << "constexpr std::string_view SCRIPT_HASHES[] = {";
  for (const std::string& hash : hashes) out << cpp_string(hash) << ", ";
  out << "};\n\n";
  out << "template <std::size_t N>\nstd::span<const std::uint8_t> bytes_of(const char (&literal)[N]) {\n"
      << "  return {reinterpret_cast<const std::uint8_t*>(literal), N - 1};\n}\n\n"
      << "}  // namespace\n\n";
  out << "const PageAssets& embedded_page_assets() {\n  static const PageAsset files[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "      {" << cpp_string(assets[i].path) << ", bytes_of(FILE_" << i << "), " << assets[i].size << ", ";
    out << (assets[i].inline_hashes.empty() ? std::string("{}") : fmt::format("INLINE_{}", i)) << "},\n";
  }
  out << "  };\n  static const PageAssets assets{files, SCRIPT_HASHES};\n  return assets;\n}\n\n";
  out << "std::span<const std::uint8_t> embedded_window_icon() { return bytes_of(ICON); }\n\n";
  out << "}  // namespace torvane::shell\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: torvane-asset-generator OUTPUT.cpp DIST_FOLDER ICON.png");
  if (sodium_init() < 0) die("libsodium does not start");
  const fs::path output = argv[1];
  const fs::path dist = argv[2];
  const std::vector<Asset> assets = collect(dist);
  const std::string source = generate(assets, module_hashes(dist, assets), read_whole(argv[3]));

  // Written beside the target and renamed, so that a failed run leaves no half file.
  const fs::path partial = output.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) die(fmt::format("cannot write {}", partial.string()));
  }
  std::error_code error;
  fs::rename(partial, output, error);
  if (error) die(fmt::format("cannot rename {}: {}", partial.string(), error.message()));
  return 0;
}
