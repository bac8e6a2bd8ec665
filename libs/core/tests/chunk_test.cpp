#include "torvane/core/chunk.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "torvane/base/bytes.hpp"
#include "torvane/base/panic.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/runtime/data_parallel.hpp"
#include "torvane/testkit/temp_folder.hpp"
#include "torvane/testkit/random_bytes.hpp"

namespace torvane::core {
namespace {

using testkit::TempFolder;

// The file `name` in `folder` holding `bytes`.
std::filesystem::path write_in(const TempFolder& folder, const std::string& name, const std::vector<std::byte>& bytes) {
  const auto file = folder / name;
  testkit::write_file(file, as_text(bytes));
  return file;
}

std::span<const std::byte> slice(const sys::Mapping& data, const ChunkRef& chunk) {
  return data.bytes().subspan(chunk.offset, chunk.size);
}

// The pass is entered from a thread outside the pool, as the publisher's
// blocking scan does.
Result<std::vector<ChunkedFile>, CoreFileError> chunk_from_outside(std::vector<ChunkInput> inputs,
                                                                   const ChunkSizes& sizes = PUBLISH_CHUNK_SIZES) {
  std::optional<Result<std::vector<ChunkedFile>, CoreFileError>> outcome;
  std::thread caller([&] { outcome.emplace(chunk_files_parallel(std::move(inputs), sizes)); });
  caller.join();
  return std::move(*outcome);
}

TEST(ChunkFile, EmptyFileHasNoChunksAndNoMapping) {
  TempFolder folder;
  // Bounds are not examined for an empty file.
  auto result = chunk_file({"empty", write_in(folder, "empty", {})}, ChunkSizes{0, 0, 0});
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(result->entry.path, "empty");
  EXPECT_EQ(result->entry.size, 0u);
  EXPECT_EQ(result->entry.hash, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_TRUE(result->entry.chunks.empty());
  EXPECT_EQ(result->data.use_count(), 0);
}

TEST(ChunkFile, TenMiBOfZerosStopsAtMaxSize) {
  TempFolder folder;
  const std::vector<std::byte> zeros(10 * 1'048'576, std::byte{0});
  auto result = chunk_file({"zeros.bin", write_in(folder, "zeros.bin", zeros)}, PUBLISH_CHUNK_SIZES);
  ASSERT_TRUE(result) << result.error().full();
  const auto& chunks = result->entry.chunks;
  ASSERT_EQ(chunks.size(), 3u);
  const std::uint64_t offsets[] = {0, 4'194'304, 8'388'608};
  const std::uint32_t sizes[] = {4'194'304, 4'194'304, 2'097'152};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].offset, offsets[i]);
    EXPECT_EQ(chunks[i].size, sizes[i]);
    EXPECT_EQ(chunks[i].zsize, 0u);
  }
  EXPECT_EQ(chunks[0].hash, chunks[1].hash);
  EXPECT_EQ(result->entry.hash, blake3_hex(zeros));
}

TEST(ChunkFile, OutOfBoundsSizesPanicForNonEmptyFile) {
  TempFolder folder;
  EXPECT_THROW((void)chunk_file({"a", write_in(folder, "a", {std::byte{1}, std::byte{2}, std::byte{3}})}, ChunkSizes{64, 256, 100}), Panic);
}

TEST(ChunkFilesParallel, KeepsInputOrderAndProducesValidEntries) {
  TempFolder folder;
  std::vector<ChunkInput> inputs;
  std::vector<std::vector<std::byte>> contents;
  // Large files first and last, tiny ones between: pieces finish out of order.
  for (std::size_t i = 0; i < 40; ++i) {
    const std::size_t length = (i % 13 == 0) ? 9 * 1'048'576 + i : (i % 3) * 1000 + i;
    contents.push_back(testkit::pseudo_random(length, i + 1));
    const std::string name = "file-" + std::to_string(i);
    inputs.push_back({"dir/" + name, write_in(folder, name, contents.back())});
  }
  auto result = chunk_from_outside(std::move(inputs));
  ASSERT_TRUE(result) << result.error().full();
  ASSERT_EQ(result->size(), 40u);

  Manifest manifest{1, "order-test", "1", "dir/file-0", {}};
  for (std::size_t i = 0; i < 40; ++i) {
    const ChunkedFile& file = (*result)[i];
    EXPECT_EQ(file.entry.path, "dir/file-" + std::to_string(i));
    EXPECT_EQ(file.entry.size, contents[i].size());
    EXPECT_EQ(file.entry.hash, blake3_hex(contents[i]));
    EXPECT_FALSE(file.entry.executable);
    for (const ChunkRef& chunk : file.entry.chunks) {
      ASSERT_LE(chunk.size, PUBLISH_CHUNK_SIZES.max_size);
      EXPECT_EQ(blake3_hex(slice(file.data, chunk)), chunk.hash);
    }
    manifest.files.push_back(file.entry);
  }
  EXPECT_GT((*result)[0].entry.chunks.size(), 2u);
  auto valid = validate_manifest(manifest);
  EXPECT_TRUE(valid) << valid.error().to_string();
  // And so does the manifest read back from its JSON form.
  auto read_back = parse_manifest_document(manifest_to_json(manifest));
  ASSERT_TRUE(read_back) << read_back.error().to_string();
  EXPECT_TRUE(*read_back == manifest);
  EXPECT_TRUE(validate_manifest(*read_back));
}

TEST(ChunkFilesParallel, OneUnreadableFileFailsTheRun) {
  TempFolder folder;
  std::vector<ChunkInput> inputs;
  for (std::size_t i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(i);
    inputs.push_back({name, write_in(folder, name, testkit::pseudo_random(200'000, i + 1))});
  }
  const auto missing = folder.path() / "missing";
  inputs[17].disk_path = missing;
  auto result = chunk_from_outside(std::move(inputs));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "open " + missing.string());
  EXPECT_EQ(result.error().causes(), std::vector<std::string>{"No such file or directory"});
}

TEST(ChunkFilesParallel, SeveralFailuresGiveOneOfThem) {
  TempFolder folder;
  std::vector<ChunkInput> inputs;
  for (std::size_t i = 0; i < 16; ++i) {
    inputs.push_back({"m" + std::to_string(i), folder.path() / ("m" + std::to_string(i))});
  }
  auto result = chunk_from_outside(std::move(inputs));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().to_string().starts_with("open " + (folder.path() / "m").string()));
}

TEST(ChunkFilesParallel, AFolderFailsToMap) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "sub");
  auto result = chunk_from_outside({{"sub", folder.path() / "sub"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "mmap " + (folder.path() / "sub").string());
  EXPECT_EQ(result.error().causes().size(), 1u);
}

// A file cut short after it was mapped: the reads past its new end fault,
// and the chunker reports the file instead of dying of SIGBUS.
TEST(ChunkFile, AFileThatShrinksWhileItIsReadFailsWithItsPath) {
  TempFolder folder;
  const auto path = write_in(folder, "shrinking.bin", testkit::pseudo_random(3 * 1'048'576, 9));
  auto mapped = sys::Mapping::map_file(path);
  ASSERT_TRUE(mapped) << mapped.error().describe();
  std::filesystem::resize_file(path, 4096);
  auto result = chunk_mapped({"shrinking.bin", path}, std::move(*mapped), PUBLISH_CHUNK_SIZES);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "read " + path.string() + ": the file shrank while it was read");
}

// The entry alone comes out the same whether the file is read (small ones)
// or mapped, and so do the failures.
TEST(ChunkFileEntry, GivesChunkFilesEntryAndFailures) {
  TempFolder folder;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70'000}, std::size_t{1'048'575},
                                 std::size_t{1'048'576}, std::size_t{3 * 1'048'576 + 7}}) {
    const std::string name = "f" + std::to_string(size);
    const auto path = write_in(folder, name, testkit::pseudo_random(size, size + 1));
    auto whole = chunk_file({name, path}, PUBLISH_CHUNK_SIZES);
    auto entry = chunk_file_entry({name, path}, PUBLISH_CHUNK_SIZES);
    ASSERT_TRUE(whole) << whole.error().full();
    ASSERT_TRUE(entry) << entry.error().full();
    EXPECT_EQ(*entry, whole->entry) << size;
  }
  std::filesystem::create_directory(folder.path() / "sub");
  for (const auto& path : {folder.path() / "missing", folder.path() / "sub"}) {
    auto whole = chunk_file({"x", path}, PUBLISH_CHUNK_SIZES);
    auto entry = chunk_file_entry({"x", path}, PUBLISH_CHUNK_SIZES);
    ASSERT_FALSE(whole);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().full(), whole.error().full());
  }
}

TEST(ChunkFilesParallel, EmptyListGivesEmptyList) {
  auto result = chunk_from_outside({});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
}

TEST(CompressChunk, SlicesTheMappingAndRoundTrips) {
  TempFolder folder;
  const auto bytes = testkit::pseudo_random(3 * 1'048'576, 5);
  auto chunked = chunk_file({"f", write_in(folder, "f", bytes)}, PUBLISH_CHUNK_SIZES);
  ASSERT_TRUE(chunked);
  for (const ChunkRef& chunk : chunked->entry.chunks) {
    const auto frame = compress_chunk(chunked->data, chunk.offset, chunk.size, 12);
    auto back = decompress_chunk(frame, chunk.size, chunk.hash);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(std::equal(back->begin(), back->end(), bytes.begin() + static_cast<std::ptrdiff_t>(chunk.offset)));
  }
  EXPECT_EQ(chunked->data.use_count(), 1) << "compress_chunk released its clone";
  EXPECT_THROW((void)compress_chunk(chunked->data, bytes.size() - 10, 11, 12), Panic);
  // The empty file's data gives the empty slice.
  EXPECT_FALSE(compress_chunk(sys::Mapping(), 0, 0, 12).empty());
}

}  // namespace
}  // namespace torvane::core
