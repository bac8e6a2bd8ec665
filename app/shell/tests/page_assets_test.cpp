#include "torvane/shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <set>
#include <string>

#include "torvane/shell/app_context.hpp"
#include "torvane/shell/asset_scheme.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

const fs::path DIST = TORVANE_PAGE_DIST;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The policy's hash source of `bytes`, worked out apart from the generator.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64];
  const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written)) + "'";
}

TEST(PageAssets, EveryFileOfThePageIsEmbeddedAndDecompressesToItsBytes) {
  const PageAssets& assets = embedded_page_assets();
  std::set<std::string> built;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(DIST)) {
    if (entry.is_regular_file()) built.insert("/" + entry.path().lexically_relative(DIST).generic_string());
  }
  std::set<std::string> embedded;
  for (const PageAsset& asset : assets.files) {
    embedded.insert(std::string(asset.path));
    auto bytes = decompress(asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(text_of(*bytes), testkit::read_file(DIST / asset.path.substr(1))) << asset.path;
  }
  EXPECT_EQ(embedded, built);
  EXPECT_TRUE(built.contains("/index.html"));
}

TEST(PageAssets, FilesAreFoundByTheirExactPath) {
  const PageAssets& assets = embedded_page_assets();
  ASSERT_NE(find_asset(assets, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(assets, "/index.html")->path, "/index.html");
  for (std::string_view missing : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/assets/", "/nope.js"}) {
    EXPECT_EQ(find_asset(assets, missing), nullptr) << missing;
  }
}

TEST(PageAssets, DamagedDataIsAnErrorNotBytes) {
  const PageAsset& index = *find_asset(embedded_page_assets(), "/index.html");
  PageAsset shorter = index;
  shorter.size -= 1;
  EXPECT_FALSE(decompress(shorter));
  PageAsset longer = index;
  longer.size += 1;
  EXPECT_FALSE(decompress(longer));
  PageAsset cut = index;
  cut.brotli = cut.brotli.first(cut.brotli.size() / 2);
  EXPECT_FALSE(decompress(cut));
}

TEST(AssetScheme, ContentTypesByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-BJuOvHLF.js", "text/javascript"},
      {"/assets/index-DkRRnZQZ.css", "text/css"},
      {"/assets/font-x.woff2", "font/woff2"},
      {"/assets/font-x.woff", "font/woff"},
      {"/icon.png", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/unknown.bin", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetScheme, TheDocumentCarriesThePolicyWithTheHashOfTheScriptBytes) {
  const PageAssets& assets = embedded_page_assets();
  std::vector<std::string> expected_hashes;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(DIST)) {
    if (entry.path().extension() == ".js") expected_hashes.push_back(sha256_source(testkit::read_file(entry.path())));
  }
  ASSERT_EQ(expected_hashes.size(), 1u);
  ASSERT_EQ(assets.script_hashes.size(), 1u);
  EXPECT_EQ(assets.script_hashes[0], expected_hashes[0]);
  EXPECT_EQ(expected_hashes[0].size(), 53u);

  const AssetResponse index = serve_page_file(assets, "app", "/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html");
  EXPECT_EQ(index.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; "
            "script-src 'self' " +
                expected_hashes[0]);
  EXPECT_EQ(text_of(index.body), testkit::read_file(DIST / "index.html"));
  EXPECT_EQ(CONTENT_SECURITY_POLICY.size(), 97u);
}

// Every answer carries the policy, so that no document of our origin, the
// not-found page in a frame included, runs without it.
TEST(AssetScheme, EveryAnswerCarriesThePolicy) {
  const PageAssets& assets = embedded_page_assets();
  const std::string policy = std::string(CONTENT_SECURITY_POLICY) + "; script-src 'self' " + std::string(assets.script_hashes[0]);
  for (const PageAsset& asset : assets.files) {
    const AssetResponse response = serve_page_file(assets, "app", asset.path);
    EXPECT_EQ(response.status, 200) << asset.path;
    EXPECT_EQ(response.content_security_policy, policy) << asset.path;
    EXPECT_EQ(response.body.size(), asset.size) << asset.path;
  }
  EXPECT_EQ(serve_page_file(assets, "app", "/missing.html").content_security_policy, policy);
}

TEST(AssetScheme, InlineScriptsOfADocumentJoinItsPolicy) {
  const std::string_view inline_hashes[] = {"'sha256-inline'"};
  const std::string_view module_hashes[] = {"'sha256-module'"};
  PageAsset html;
  html.path = "/other.html";
  html.inline_script_hashes = inline_hashes;
  const PageAssets assets{{}, module_hashes};
  EXPECT_EQ(page_policy(assets, &html),
            std::string(CONTENT_SECURITY_POLICY) + "; script-src 'self' 'sha256-module' 'sha256-inline'");
}

TEST(AssetScheme, AnythingNotEmbeddedIsNotFound) {
  const PageAssets& assets = embedded_page_assets();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"app", "/"}, {"app", "/missing.html"}, {"app", "/assets"}, {"app", "/../index.html"},
      {"other", "/index.html"}, {"", "/index.html"}, {"APP", "/index.html"},
  };
  for (const auto& [host, path] : cases) {
    const AssetResponse response = serve_page_file(assets, host, path);
    EXPECT_EQ(response.status, 404) << host << path;
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_FALSE(response.content_security_policy.empty());
  }
}

}  // namespace
}  // namespace torvane::shell
