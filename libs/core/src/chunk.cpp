#include "torvane/core/chunk.hpp"

#include <cstdint>
#include <limits>
#include <memory>

#include "torvane/core/hash.hpp"
#include "torvane/runtime/parallel_pass.hpp"
#include "torvane/sys/file.hpp"
#include "torvane/sys/mapped_reads.hpp"

namespace torvane::core {

namespace {

// Below this size a file whose bytes are not kept is read rather than
// mapped: when every worker maps and unmaps many small files at once, each
// unmapping holds up the others, which costs more than copying the bytes.
constexpr std::uint64_t READ_FILES_BELOW_BYTES = std::uint64_t{1} << 20;

struct OpenInput {
  sys::File file;
  std::uint64_t size = 0;
  bool regular = false;
};

// Open and read the length: each failure in the words the publisher shows.
Result<OpenInput, CoreFileError> open_input(const std::filesystem::path& disk_path) {
  auto file = sys::File::open(disk_path, sys::OpenMode::Read);
  if (!file) return fail(CoreFileError::from_system("open " + disk_path.string(), file.error().code()));
  auto status = file->status();
  if (!status) return fail(CoreFileError(status.error().to_string()));
  return OpenInput{std::move(*file), status->size, status->is_regular()};
}

Result<sys::Mapping, CoreFileError> map_input(const OpenInput& input) {
  if (input.size == 0) return sys::Mapping();
  const std::string shown = input.file.path().string();
  if (input.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(CoreFileError("mmap " + shown, {"memory map length overflows isize"}));
  }
  auto mapping = sys::Mapping::map(input.file);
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
  TORVANE_TRY(const OpenInput opened, open_input(input.disk_path));
  TORVANE_TRY(sys::Mapping data, map_input(opened));
  return chunk_mapped(std::move(input), std::move(data), sizes);
}

Result<FileEntry, CoreFileError> chunk_file_entry(ChunkInput input, const ChunkSizes& sizes) {
  TORVANE_TRY(const OpenInput opened, open_input(input.disk_path));
  // Whatever is not a plain file fails to map, as in chunk_file.
  if (opened.size >= READ_FILES_BELOW_BYTES || !opened.regular) {
    TORVANE_TRY(sys::Mapping data, map_input(opened));
    return cut_and_hash(std::move(input.rel_path), input.disk_path, data.bytes(), sizes);
  }
  const auto size = static_cast<std::size_t>(opened.size);
  const auto bytes = std::make_unique_for_overwrite<std::byte[]>(size);
  auto read = opened.file.read_at(0, {bytes.get(), size});
  if (!read) return fail(CoreFileError::from_system("read " + input.disk_path.string(), read.error().code()));
  if (*read != size) return fail(shrank_error(input.disk_path));
  return cut_and_hash(std::move(input.rel_path), input.disk_path, {bytes.get(), size}, sizes);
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
