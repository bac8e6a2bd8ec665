/*
 * Takes a manifest's chunks through the upload: reduces them to distinct hashes, asks in batches
 * which ones the server lacks, uploads those with bounded concurrency and writes compressed sizes
 * back to the manifest. The upload stream runs on one strand and has a fixed number of slots, each
 * refilled when its upload ends. Compression happens on the blocking executor with leased
 * compressors. The first failure stops the stream, which still waits for its running uploads
 * before it returns.
 */
#include "torvane/publisher/stages.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>

#include "compressors.hpp"
#include "torvane/publisher/requests.hpp"
#include "torvane/runtime/blocking.hpp"

namespace torvane::publisher {
namespace {

// Totals over finished uploads; `bytes` counts compressed bytes, not the chunks' original sizes.
struct UploadCounters {
  std::atomic<std::uint64_t> chunks{0};
  std::atomic<std::uint64_t> bytes{0};
};

// What the stream shares with each of its uploads; everything runs on the
// stream's strand.
struct Stream {
  const UploadWork& work;
  const std::vector<std::string>& list;
  detail::Compressors& compressors;
  UploadCounters counters;
  bool stopped = false;  // set at the first failure: no upload sends after it
};

// The result of an upload that gives up because the stream has stopped, not because of a fault of
// its own.
PublisherError abandoned() { return PublisherError("upload abandoned"); }

asio::awaitable<Result<UploadedChunk, PublisherError>> upload_one(Stream& stream, const std::string& hash) {
  const UploadWork& work = stream.work;
  const auto found = work.chunks.find(hash);
  // The hash must be in the chunk table, and its file index must have a path in work.files;
  // otherwise the lookup below would read out of range.
  if (found == work.chunks.end() || found->second.file_index >= work.files.size()) {
    co_return fail(PublisherError(fmt::format("chunk {} is not part of the build", hash)));
  }
  const UniqueChunk chunk = found->second;
  // Looked at once, as each upload begins. The error it gives then stops the rest of the stream
  // like any other failure.
  if (work.cancel.is_cancelled()) co_return fail(PublisherError("Publishing was cancelled."));
  // May wait until a compressor is free. The stop flag goes along so that a waiting upload can be
  // woken and leave with no compressor.
  auto leasing = stream.compressors.acquire(chunk.size, stream.stopped);
  std::unique_ptr<ChunkCompressor> compressor = co_await std::move(leasing);
  if (!compressor) co_return fail(abandoned());
  // Named first: g++ 12 destroys a capturing lambda that is a temporary
  // inside a co_await expression twice.
  auto compress = [compressor = compressor.get(), path = work.files[chunk.file_index].disk_path, chunk, hash] {
    // Uses a plain pointer: the owning unique_ptr stays in this coroutine's frame until the task
    // has ended.
    return compressor->compress_chunk(path, chunk.offset, chunk.size, hash);
  };
  auto compressed = co_await runtime::run_blocking(work.blocking, std::move(compress));
  // Handed back before the errors are looked at, so a failed compression returns its compressor
  // too. The flag tells whether the task ended normally.
  stream.compressors.release(std::move(compressor), compressed.has_value());
  if (!compressed) co_return fail(PublisherError("chunk compression task panicked", {compressed.error().text}));
  if (!*compressed) co_return fail(std::move(*compressed).error());
  // Another upload may have failed while this one was compressing, so the flag is read again
  // before anything is sent.
  if (stream.stopped) co_return fail(abandoned());
  const auto frame = std::make_shared<const std::string>(std::move(**compressed));
  auto upload = upload_chunk(work.client, work.game, hash, chunk.size, frame);
  TORVANE_CO_TRY_VOID(co_await std::move(upload));
  const auto zsize = static_cast<std::uint32_t>(frame->size());
  // fetch_add returns the old value, so the size is added again: 100 bytes before and a frame of
  // 40 report 140.
  const std::uint64_t bytes = stream.counters.bytes.fetch_add(zsize) + zsize;
  const std::uint64_t uploaded = stream.counters.chunks.fetch_add(1) + 1;
  work.progress(Uploading{uploaded, stream.list.size(), bytes});
  co_return UploadedChunk{hash, zsize};
}

// One place of the stream, which runs its uploads one after another.
struct Slot {
  // Emitted by the stream's stop step to cancel the upload now running in this slot.
  asio::cancellation_signal signal;
  // Set when the upload returned, with success or an error; if it threw, this stays empty and
  // `thrown` is set instead.
  std::optional<Result<UploadedChunk, PublisherError>> outcome;
  std::exception_ptr thrown;
  bool running = false;
};

// Carries the index of a slot whose upload ended; its outcome waits there.
using DoneChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::size_t)>;

// Never throws: whatever happens ends up in the slot, so the stream always
// learns that the upload is over.
asio::awaitable<void> run_upload(Stream& stream, const std::string& hash, Slot& slot, std::size_t index,
                                 DoneChannel& done) {
  try {
    slot.outcome = co_await upload_one(stream, hash);
  } catch (...) {
    slot.thrown = std::current_exception();
  }
  // Doesn't wait for room and needs none: the channel holds one message per slot, and a slot isn't
  // started again before its message is received.
  done.try_send(asio::error_code{}, index);
}

asio::awaitable<Result<UploadResult, PublisherError>> run_stream(const UploadWork& work,
                                                                 const std::vector<std::string>& list) {
  auto executor = co_await asio::this_coro::executor;
  // A concurrency of 0 is raised to 1, and 8 with only 3 hashes gives 3 slots. The list must not
  // be empty, which upload_missing sees to.
  const std::size_t width = std::min(std::max<std::size_t>(work.concurrency, 1), list.size());
  detail::Compressors compressors(executor, work.level, COMPRESSION_BUDGET, std::thread::hardware_concurrency());
  Stream stream{work, list, compressors, {}, false};
  DoneChannel done(executor, width);
  // Never resized, because running uploads hold references to their slots.
  std::vector<Slot> slots(width);
  std::size_t next = 0;
  std::size_t in_flight = 0;
  std::optional<PublisherError> failure;
  std::exception_ptr thrown;
  UploadResult result;

  // Requires an idle slot and next < list.size(). The old outcome is cleared first, so an earlier
  // result can't be taken for the new one.
  auto start = [&](std::size_t index) {
    Slot& slot = slots[index];
    slot.outcome.reset();
    slot.thrown = nullptr;
    slot.running = true;
    ++in_flight;
    asio::co_spawn(executor, run_upload(stream, list[next++], slot, index, done),
                   asio::bind_cancellation_slot(slot.signal.slot(), asio::detached));
  };
  // The flag is set before anyone is woken, so uploads leaving the compressor queue already see
  // it.
  auto stop = [&] {
    stream.stopped = true;
    compressors.wake_all();
    for (Slot& slot : slots) {
      if (slot.running) slot.signal.emit(asio::cancellation_type::terminal);
    }
  };

  for (std::size_t index = 0; index < width; ++index) start(index);
  // Runs until nothing is in flight, even after a failure: the uploads refer to locals of this
  // coroutine, so returning early would leave them with dangling references.
  while (in_flight > 0) {
    const std::size_t index = co_await done.async_receive(asio::use_awaitable);
    Slot& slot = slots[index];
    slot.running = false;
    --in_flight;
    if (failure || thrown) continue;  // what ends after the first failure is dropped
    if (slot.thrown) {
      thrown = slot.thrown;
      stop();
    } else if (!*slot.outcome) {
      failure = std::move(*slot.outcome).error();
      stop();
    } else {
      // Results are stored in the order uploads finish, not in list order. The freed slot takes
      // the next hash at once.
      result.uploaded.push_back(std::move(**slot.outcome));
      if (next < list.size()) start(index);
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  if (failure) co_return fail(std::move(*failure));
  result.uploaded_bytes = stream.counters.bytes.load();
  co_return result;
}

}  // namespace

DistinctChunks distinct_chunks(const core::Manifest& manifest) {
  DistinctChunks distinct;
  for (std::size_t index = 0; index < manifest.files.size(); ++index) {
    for (const core::ChunkRef& chunk : manifest.files[index].chunks) {
      // try_emplace keeps the first place a hash is seen. If files 0 and 2 share a chunk, it will
      // be read from file 0.
      distinct.chunks.try_emplace(chunk.hash, UniqueChunk{index, chunk.offset, chunk.size});
    }
  }
  distinct.hashes.reserve(distinct.chunks.size());
  for (const auto& [hash, chunk] : distinct.chunks) distinct.hashes.push_back(hash);
  return distinct;
}

// With a batch size of 100, 250 hashes go out as 100, 100 and 50, one query after another. An
// empty list sends nothing and gives an empty answer.
asio::awaitable<Result<MissingAnswer, PublisherError>> query_all_missing(const PublisherClient& client,
                                                                        std::string_view game,
                                                                        const std::vector<std::string>& hashes) {
  MissingAnswer answer;
  for (std::size_t at = 0; at < hashes.size(); at += QUERY_BATCH) {
    const auto slice = std::span(hashes).subspan(at, std::min(QUERY_BATCH, hashes.size() - at));
    auto query = query_missing_chunks(client, game, slice);
    TORVANE_CO_TRY(MissingChunks missing, co_await std::move(query));
    // Holds views into `hashes`, which stay valid while the batch is checked.
    const std::unordered_set<std::string_view> asked(slice.begin(), slice.end());
    for (std::string& hash : missing.missing) {
      // An unknown hash has no file to be read from, so it is refused here rather than during the
      // upload.
      if (!asked.contains(hash)) {
        co_return fail(PublisherError(fmt::format("the server listed chunk {} as missing, which was not asked about", hash)));
      }
      answer.to_upload.push_back(std::move(hash));
    }
    for (auto& [hash, zsize] : missing.present) answer.compressed_sizes.insert_or_assign(hash, zsize);
  }
  co_return answer;
}

asio::awaitable<Result<UploadResult, PublisherError>> upload_missing(const UploadWork& work,
                                                                     const std::vector<std::string>& to_upload) {
  // Reported even when nothing is to be uploaded, so the listener gets a total in either case.
  work.progress(Uploading{0, to_upload.size(), 0});
  if (to_upload.empty()) co_return UploadResult{};
  // On a strand: the stream and its uploads never run at once, and
  // cancellation is emitted where the uploads run.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_stream(work, to_upload), asio::use_awaitable);
}

// Each use of a chunk gets the size, repeats included. On a missing size it stops at once, with
// the earlier references already filled in.
Result<void, PublisherError> fill_compressed_sizes(core::Manifest& manifest, const CompressedSizes& sizes) {
  for (core::FileEntry& file : manifest.files) {
    for (core::ChunkRef& chunk : file.chunks) {
      const auto found = sizes.find(chunk.hash);
      if (found == sizes.end()) return fail(PublisherError("chunk size missing after upload"));
      chunk.zsize = found->second;
    }
  }
  return {};
}

}  // namespace torvane::publisher
