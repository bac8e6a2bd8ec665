#include "download_batch.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <string>

#include "torvane/base/panic.hpp"
#include "torvane/runtime/blocking.hpp"

namespace torvane::client::detail {

namespace {

struct DownloadOutcome {
  std::uint64_t compressed_bytes = 0;
  std::optional<ClientError> error;
  std::optional<std::string> broke_down;  // a Panic's text
  std::exception_ptr thrown;

  bool ok() const { return !error && !broke_down && !thrown; }
};

// Carries the index of a download that ended; its outcome waits in the batch.
using DoneChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::size_t)>;

asio::awaitable<DownloadOutcome> download_one(const StageJob& job, const ChunkFetch& entry,
                                              const std::filesystem::path& chunk_cache) {
  DownloadOutcome outcome;
  if (job.cancel.is_cancelled()) {
    outcome.error = ClientError::cancelled();
    co_return outcome;
  }
  auto fetched = co_await job.download(entry.hash);
  if (!fetched) {
    outcome.error = std::move(fetched).error();
    co_return outcome;
  }
  outcome.compressed_bytes = fetched->size();
  // Named, not a temporary: g++ 12 destroys a capturing lambda that is a
  // temporary inside a co_await expression twice.
  auto store = [compressed = std::move(*fetched), hash = entry.hash, size = entry.size,
                target = chunk_cache / entry.hash]() mutable {
    return store_chunk_task(std::move(compressed), hash, size, target);
  };
  auto stored = co_await runtime::run_blocking(job.blocking, std::move(store));
  if (!stored) {
    outcome.broke_down = "decompress task panicked";
  } else if (!*stored) {
    outcome.error = std::move(*stored).error();
  }
  co_return outcome;
}

// Never throws: whatever happens ends up in the channel, so the batch always
// learns that the download is over.
asio::awaitable<void> run_download(const StageJob& job, const ChunkFetch& entry,
                                   const std::filesystem::path& chunk_cache, std::size_t index,
                                   DownloadOutcome& outcome, DoneChannel& done) {
  try {
    outcome = co_await download_one(job, entry, chunk_cache);
  } catch (const Panic& broken) {
    outcome.broke_down = broken.text();
  } catch (...) {
    outcome.thrown = std::current_exception();
  }
  done.try_send(asio::error_code{}, index);
}

void report(const StageJob& job, DownloadCounters& counters, std::uint64_t compressed_bytes) {
  const std::uint64_t bytes = counters.done_bytes.fetch_add(compressed_bytes) + compressed_bytes;
  const std::uint64_t chunks = counters.done_chunks.fetch_add(1) + 1;
  job.sink(Downloading{bytes, counters.total_bytes, chunks, counters.total_chunks});
}

// Runs on a strand, so the batch and its downloads never run at once and
// cancellation is emitted where the downloads run.
asio::awaitable<Result<void, ClientError>> run_batch(const StageJob& job, const std::vector<ChunkFetch>& list,
                                                     const std::filesystem::path& chunk_cache,
                                                     DownloadCounters* counters) {
  auto executor = co_await asio::this_coro::executor;
  DoneChannel done(executor, MAX_DOWNLOADS_IN_FLIGHT);
  std::vector<asio::cancellation_signal> signals(list.size());
  std::vector<DownloadOutcome> outcomes(list.size());
  std::vector<bool> running(list.size(), false);
  std::size_t next = 0;
  std::size_t in_flight = 0;
  std::optional<DownloadOutcome> failure;

  auto start_more = [&] {
    while (!failure && in_flight < MAX_DOWNLOADS_IN_FLIGHT && next < list.size()) {
      const std::size_t index = next++;
      running[index] = true;
      ++in_flight;
      asio::co_spawn(executor, run_download(job, list[index], chunk_cache, index, outcomes[index], done),
                     asio::bind_cancellation_slot(signals[index].slot(), asio::detached));
    }
  };

  start_more();
  while (in_flight > 0) {
    const std::size_t index = co_await done.async_receive(asio::use_awaitable);
    DownloadOutcome& outcome = outcomes[index];
    running[index] = false;
    --in_flight;
    if (failure) continue;  // what ends after the first failure is discarded
    if (!outcome.ok()) {
      failure = std::move(outcome);
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (running[i]) signals[i].emit(asio::cancellation_type::terminal);
      }
      continue;
    }
    if (counters) report(job, *counters, outcome.compressed_bytes);
    start_more();
  }

  if (!failure) co_return Result<void, ClientError>();
  if (failure->broke_down) panic(*failure->broke_down);
  if (failure->thrown) std::rethrow_exception(failure->thrown);
  co_return fail(std::move(*failure->error));
}

}  // namespace

asio::awaitable<Result<void, ClientError>> download_batch(const StageJob& job, const std::vector<ChunkFetch>& list,
                                                          const std::filesystem::path& chunk_cache,
                                                          DownloadCounters* counters) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_batch(job, list, chunk_cache, counters), asio::use_awaitable);
}

}  // namespace torvane::client::detail
