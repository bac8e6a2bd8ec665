#include "torvane/client/install/verify.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>
#include <sys/stat.h>

#include "hash_read.hpp"
#include "reusable_buffer.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/runtime/parallel_pass.hpp"
#include "torvane/sys/file.hpp"
#include "torvane/sys/files.hpp"
#include "torvane/sys/mapped_reads.hpp"
#include "torvane/sys/mapping.hpp"

namespace torvane::client {

using core::FileEntry;

namespace {

// What the workers of one pass share.
struct VerifyPass {
  const std::filesystem::path& install;
  std::uint64_t total = 0;
  const ProgressSink& sink;
  std::atomic<std::uint64_t> done{0};
  detail::Pool<detail::ReusableBuffer> buffers{};  // one read buffer per worker at a time

  void count(std::uint64_t bytes) {
    const std::uint64_t now = done.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    sink(Verifying{now, total});
  }
};

// Files from this size on are hashed through a mapping, which saves copying
// their bytes out of the page cache; smaller ones are read into a buffer,
// since mapping and unmapping many small files at once from every worker
// costs more than the copy (each unmapping holds up the others).
constexpr std::uint64_t MAP_FILES_FROM_BYTES = std::uint64_t{4} << 20;

// The file's bytes, one progress piece after another, through `hash_piece`
// (offset and length; false when the file ended first, a failed file).
template <class HashPiece>
Result<FileCheck, ClientError> hash_in_pieces(VerifyPass& pass, const FileEntry& entry, core::ContentHasher& hasher,
                                              HashPiece&& hash_piece) {
  for (std::uint64_t offset = 0; offset < entry.size;) {
    const std::uint64_t piece = std::min(entry.size - offset, VERIFY_PIECE_BYTES);
    TORVANE_TRY(const bool whole, hash_piece(offset, piece));
    if (!whole) return FileCheck::Failed;
    offset += piece;
    pass.count(piece);
  }
  return hasher.finish_hex() == entry.hash ? FileCheck::Good : FileCheck::Failed;
}

// A file cut short while it is read (a running game may do that) gives a
// short read here.
Result<FileCheck, ClientError> hash_by_reading(VerifyPass& pass, const sys::File& file, const FileEntry& entry) {
  const auto buffer = pass.buffers.lend();
  const std::span<std::byte> room = buffer->room(detail::HASH_READ_BYTES);
  core::ContentHasher hasher;
  return hash_in_pieces(pass, entry, hasher, [&](std::uint64_t offset, std::uint64_t piece) {
    return detail::hash_file_range(file, offset, piece, room, hasher);
  });
}

// A file cut short while it is read faults past its new end, which the
// guard turns into a short file rather than a SIGBUS.
Result<FileCheck, ClientError> hash_by_mapping(VerifyPass& pass, const sys::File& file, const FileEntry& entry) {
  auto mapping = sys::Mapping::map(file);
  if (!mapping) return fail(std::move(mapping).error());
  if (mapping->size() != entry.size) return FileCheck::Failed;
  const std::span<const std::byte> bytes = mapping->bytes();
  core::ContentHasher hasher;
  return hash_in_pieces(pass, entry, hasher, [&](std::uint64_t offset, std::uint64_t piece) -> Result<bool, ClientError> {
    auto hash_piece = [&] { hasher.update(bytes.subspan(offset, piece)); };
    return sys::guard_mapped_reads(hash_piece);
  });
}

Result<FileCheck, ClientError> hash_open_file(VerifyPass& pass, const sys::File& file, const FileEntry& entry) {
  if (entry.size >= MAP_FILES_FROM_BYTES) return hash_by_mapping(pass, file, entry);
  return hash_by_reading(pass, file, entry);
}

Result<FileCheck, ClientError> check_file(VerifyPass& pass, const FileEntry& entry) {
  const std::filesystem::path path = join_manifest_path(pass.install, entry.path);
  // Looked at before opening: opening a named pipe would wait for a writer,
  // and a folder opens fine here but is no file of the build.
  auto found = sys::path_status(path);
  if (!found) {
    if (found.error().not_found()) return FileCheck::Failed;
    return fail(std::move(found).error());
  }
  if (!found->is_regular()) return FileCheck::Failed;

  auto file = sys::File::open(path, sys::OpenMode::Read);
  if (!file) {
    if (file.error().not_found()) return FileCheck::Failed;
    return fail(std::move(file).error());
  }
  auto status = file->status();
  if (!status) return fail(std::move(status).error());
  if (status->size != entry.size) return FileCheck::Failed;
  TORVANE_TRY(const FileCheck content, hash_open_file(pass, *file, entry));
  const bool executable = (status->mode & S_IXUSR) != 0;
  if (content == FileCheck::Good && executable != entry.executable) return FileCheck::WrongMode;
  return content;
}

}  // namespace

Result<std::vector<FileCheck>, ClientError> hash_files_in_parallel(const std::filesystem::path& install,
                                                                   const std::vector<FileEntry>& files,
                                                                   std::uint64_t total, const ProgressSink& sink,
                                                                   const runtime::CancelFlag& cancel) {
  VerifyPass pass{install, total, sink};
  auto per_file = [&](const FileEntry& entry) { return check_file(pass, entry); };
  auto before_file = [&]() -> Result<void, ClientError> {
    if (cancel.is_cancelled()) return fail(ClientError::cancelled());
    return {};
  };
  return runtime::parallel_file_pass(files, runtime::PassOptions{.rule = runtime::ErrorRule::FirstStored},
                                     per_file, before_file);
}

Result<VerifyOutcome, ClientError> verify_task(std::filesystem::path install, core::Manifest manifest,
                                               ProgressSink sink, runtime::CancelFlag cancel) {
  std::uint64_t total = 0;
  for (const FileEntry& file : manifest.files) total += file.size;

  TORVANE_TRY(const auto checked, hash_files_in_parallel(install, manifest.files, total, sink, cancel));
  VerifyOutcome outcome;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (checked[i] == FileCheck::Failed) outcome.failed.push_back(manifest.files[i].path);
    if (checked[i] == FileCheck::WrongMode) outcome.wrong_mode.push_back(manifest.files[i].path);
  }
  std::sort(outcome.failed.begin(), outcome.failed.end());
  std::sort(outcome.wrong_mode.begin(), outcome.wrong_mode.end());
  TORVANE_TRY(outcome.extras, scan_extra_files(install, manifest.files));
  return outcome;
}

}  // namespace torvane::client
