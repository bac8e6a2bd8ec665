#include "torvane/core/chunk.hpp"

#include <cstdint>
#include <limits>

#include "torvane/core/hash.hpp"
#include "torvane/runtime/parallel_pass.hpp"
#include "torvane/sys/file.hpp"
#include "torvane/sys/mapped_reads.hpp"

namespace torvane::core {

namespace {

// Open, read the length, map: each failure in the words the publisher shows.
Result<sys::Mapping, CoreFileError> map_input(const std::filesystem::path& disk_path) {
  const std::string shown = disk_path.string();
  auto file = sys::File::open(disk_path, sys::OpenMode::Read);
  if (!file) return fail(CoreFileError::from_system("open " + shown, file.error().code()));
  auto status = file->status();
  if (!status) return fail(CoreFileError(status.error().to_string()));
  if (status->size == 0) return sys::Mapping();
  if (status->size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(CoreFileError("mmap " + shown, {"memory map length overflows isize"}));
  }
  auto mapping = sys::Mapping::map(*file);
  if (!mapping) return fail(CoreFileError::from_system("mmap " + shown, mapping.error().code()));
  return std::move(*mapping);
}

// One chunk's cut and hash, made of plain reads of the mapping only, so a
// read past the end of a file cut short meanwhile can end it early.
struct CutStep {
  std::size_t length = 0;
  Digest digest{};
};

CoreFileError shrank_error(const std::filesystem::path& disk_path) {
  return CoreFileError("read " + disk_path.string(), {"the file shrank while it was read"});
}

// Each chunk is hashed once on its own and fed to the file's hash while it
// is still in cache, so the mapping is read from memory once.
Result<FileEntry, CoreFileError> cut_and_hash(std::string path, const std::filesystem::path& disk_path,
                                              std::span<const std::byte> data, const ChunkSizes& sizes) {
  FileEntry entry{std::move(path), data.size(), {}, false, {}};
  ContentHasher file_hash;
  if (!data.empty()) {
    const FastCdc cdc(sizes);
    std::uint64_t offset = 0;
    for (auto rest = data; !rest.empty();) {
      CutStep step;
      auto read_step = [&] {
        step.length = cdc.next_cut(rest);
        const auto piece = rest.first(step.length);
        ContentHasher chunk_hash;
        chunk_hash.update(piece);
        step.digest = chunk_hash.finish();
        file_hash.update(piece);
      };
      if (!sys::guard_mapped_reads(read_step)) return fail(shrank_error(disk_path));
      entry.chunks.push_back(ChunkRef{digest_hex(step.digest), offset, static_cast<std::uint32_t>(step.length), 0});
      offset += step.length;
      rest = rest.subspan(step.length);
    }
  }
  entry.hash = file_hash.finish_hex();
  return entry;
}

}  // namespace

Result<ChunkedFile, CoreFileError> chunk_file(ChunkInput input, const ChunkSizes& sizes) {
  TORVANE_TRY(sys::Mapping data, map_input(input.disk_path));
  return chunk_mapped(std::move(input), std::move(data), sizes);
}

Result<ChunkedFile, CoreFileError> chunk_mapped(ChunkInput input, sys::Mapping data, const ChunkSizes& sizes) {
  TORVANE_TRY(FileEntry entry, cut_and_hash(std::move(input.rel_path), input.disk_path, data.bytes(), sizes));
  return ChunkedFile{std::move(entry), std::move(data)};
}

Result<std::vector<ChunkedFile>, CoreFileError> chunk_files_parallel(std::vector<ChunkInput> inputs,
                                                                     const ChunkSizes& sizes,
                                                                     runtime::DataParallelPool* pool) {
  runtime::PassOptions options;
  options.rule = runtime::ErrorRule::FirstStored;
  options.pool = pool;
  return runtime::parallel_file_pass(inputs, options,
                                     [&sizes](ChunkInput& input) { return chunk_file(std::move(input), sizes); });
}

}  // namespace torvane::core
