#include "stage_pass.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "torvane/base/panic.hpp"
#include "torvane/runtime/blocking.hpp"

namespace torvane::client::detail {

namespace {

// How something the pass began ended, beyond its own result: a Panic's text,
// or anything else that escaped.
struct Breakdown {
  std::optional<std::string> text;
  std::exception_ptr thrown;
  bool ok() const { return !text && !thrown; }
};

struct ChunkOutcome {
  std::optional<Stored> stored;
  std::optional<ClientError> error;
  Breakdown broke;
  std::uint64_t compressed_bytes = 0;
  // The downloaded bytes, then (stored) the body's room, handed back for the
  // next download.
  std::string body;
  bool fetched() const { return !error && broke.ok(); }
  bool ok() const { return stored && broke.ok(); }
};

struct FileOutcome {
  std::optional<FailedChunks> unusable;
  std::optional<ClientError> error;
  Breakdown broke;
  bool ok() const { return unusable && broke.ok(); }
};

// What the bodies held may come to once they are more than one a download.
constexpr std::uint64_t EXTRA_BODY_BYTES = std::uint64_t{4} << 20;

// Room a spare body may have beyond twice what it last held.
constexpr std::size_t SPARE_SLACK = std::size_t{64} << 10;

// An ended download or store of a chunk, or build of a file, by index; its
// outcome waits in the pass.
using DoneChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::size_t)>;
enum class Event { Fetched, Stored, Built };
std::size_t fetch_event(std::size_t index) { return index * 3; }
std::size_t store_event(std::size_t index) { return index * 3 + 1; }
std::size_t file_event(std::size_t index) { return index * 3 + 2; }
Event event_kind(std::size_t event) { return static_cast<Event>(event % 3); }

// The compressed bytes of a fetched chunk, into `outcome.body`.
asio::awaitable<void> fetch_body(const StageJob& job, const PassChunk& item, std::string buffer,
                                 ChunkOutcome& outcome) {
  if (job.cancel.is_cancelled()) {
    outcome.error = ClientError::cancelled();
    co_return;
  }
  auto fetched = co_await job.download(item.chunk.hash, std::move(buffer));
  if (!fetched) {
    outcome.error = std::move(fetched).error();
    co_return;
  }
  outcome.body = std::move(*fetched);
  outcome.compressed_bytes = outcome.body.size();
}

// The chunk stored from `outcome.body` (empty for a chunk not fetched), which
// is handed back there for the next download.
asio::awaitable<void> store_body(const StageJob& job, const PassWork& work, const PassChunk& item,
                                 ChunkOutcome& outcome) {
  // Named, not a temporary: g++ 12 destroys a capturing lambda that is a
  // temporary inside a co_await expression twice.
  auto store = [&work, &item, compressed = std::move(outcome.body)]() mutable {
    auto stored = work.store(compressed, item);
    return std::make_pair(std::move(stored), std::move(compressed));
  };
  auto stored = co_await runtime::run_blocking(job.blocking, std::move(store));
  if (!stored) {
    outcome.broke.text = "decompress task panicked";
    co_return;
  }
  outcome.body = std::move(stored->second);
  if (!stored->first) {
    outcome.error = std::move(stored->first).error();
  } else {
    outcome.stored = *stored->first;
  }
}

// Neither of these throws: whatever happens ends up in the channel, so the
// pass always learns that the work is over.
asio::awaitable<void> run_fetch(const StageJob& job, const PassWork& work, std::size_t index, std::string buffer,
                                ChunkOutcome& outcome, DoneChannel& done) {
  try {
    co_await fetch_body(job, work.chunks[index], std::move(buffer), outcome);
  } catch (const Panic& broken) {
    outcome.broke.text = broken.text();
  } catch (...) {
    outcome.broke.thrown = std::current_exception();
  }
  done.try_send(asio::error_code{}, fetch_event(index));
}

asio::awaitable<void> run_store(const StageJob& job, const PassWork& work, std::size_t index, ChunkOutcome& outcome,
                                DoneChannel& done) {
  try {
    co_await store_body(job, work, work.chunks[index], outcome);
  } catch (const Panic& broken) {
    outcome.broke.text = broken.text();
  } catch (...) {
    outcome.broke.thrown = std::current_exception();
  }
  done.try_send(asio::error_code{}, store_event(index));
}

asio::awaitable<void> run_build(const StageJob& job, const PassWork& work, std::size_t file, FileOutcome& outcome,
                                DoneChannel& done) {
  try {
    auto build = [&work, file] { return work.build(file); };
    auto built = co_await runtime::run_blocking(job.blocking, std::move(build));
    if (!built) {
      outcome.broke.text = "build task panicked";
    } else if (!*built) {
      outcome.error = std::move(*built).error();
    } else {
      outcome.unusable = std::move(**built);
    }
  } catch (const Panic& broken) {
    outcome.broke.text = broken.text();
  } catch (...) {
    outcome.broke.thrown = std::current_exception();
  }
  done.try_send(asio::error_code{}, file_event(file));
}

[[noreturn]] void rethrow(Breakdown& broke) {
  if (broke.text) panic(*broke.text);
  std::rethrow_exception(broke.thrown);
}

// The state of one pass, touched only on its strand.
class Pass {
 public:
  Pass(const StageJob& job, const PassWork& work, DownloadCounters& counters,
       const std::function<void()>& downloads_done, asio::any_io_executor executor)
      : job_(job),
        work_(work),
        counters_(counters),
        downloads_done_(downloads_done),
        executor_(executor),
        done_(executor, MAX_DOWNLOADS_IN_FLIGHT + STORES_AT_ONCE + BUILDS_AT_ONCE),
        signals_(work.chunks.size()),
        chunk_outcomes_(work.chunks.size()),
        file_outcomes_(work.waits.size()),
        fetching_(work.chunks.size(), false),
        waits_(work.waits) {
    for (std::size_t file = 0; file < waits_.size(); ++file) {
      if (waits_[file] == 0) file_ready(file);
    }
    fetches_left_ = static_cast<std::size_t>(
        std::count_if(work.chunks.begin(), work.chunks.end(), [](const PassChunk& item) { return item.fetch; }));
  }

  asio::awaitable<Result<FailedChunks, ClientError>> run() {
    announce_downloads_done();
    start_more();
    while (fetches_in_flight_ + stores_in_flight_ + builds_in_flight_ > 0) {
      const std::size_t event = co_await done_.async_receive(asio::use_awaitable);
      switch (event_kind(event)) {
        case Event::Fetched:
          fetch_ended(event / 3);
          break;
        case Event::Stored:
          store_ended(event / 3);
          break;
        case Event::Built:
          file_ended(event / 3);
          break;
      }
      start_more();
    }
    co_return finish();
  }

 private:
  // Stores first, which hand back the bodies that downloads go on with. A
  // download waiting for its store still counts against the downloads, so
  // that downloads slow to the pace of the stores; a chunk that is not
  // fetched waits for its store the same way. Bodies beyond one a download
  // (those of the stores begun) are let in only while small.
  void start_more() {
    start_stores();
    while (!stopped() && fetches_in_flight_ + to_store_.size() < MAX_DOWNLOADS_IN_FLIGHT &&
           next_chunk_ < work_.chunks.size()) {
      const std::size_t index = next_chunk_;
      const PassChunk& item = work_.chunks[index];
      if (item.fetch && !body_fits(item.chunk.zsize)) break;
      ++next_chunk_;
      if (!item.fetch) {
        to_store_.push_back(index);
        continue;
      }
      body_bytes_ += item.chunk.zsize;
      fetching_[index] = true;
      ++fetches_in_flight_;
      std::string buffer = spare_body(item.chunk.zsize);
      asio::co_spawn(executor_, run_fetch(job_, work_, index, std::move(buffer), chunk_outcomes_[index], done_),
                     asio::bind_cancellation_slot(signals_[index].slot(), asio::detached));
    }
    start_stores();
    while (!stopped() && builds_in_flight_ < BUILDS_AT_ONCE && !ready_.empty()) {
      // Of the files ready, the earliest in the list first.
      const std::size_t file = *ready_.begin();
      const std::uint64_t bytes = work_.build_bytes[file];
      const bool over = build_bytes_in_flight_ + bytes > BUILD_BYTES_WHILE_DOWNLOADING;
      if (fetches_left_ > 0 && builds_in_flight_ > 0 && over) break;
      ready_.erase(ready_.begin());
      ++builds_in_flight_;
      build_bytes_in_flight_ += bytes;
      asio::co_spawn(executor_, run_build(job_, work_, file, file_outcomes_[file], done_), asio::detached);
    }
  }

  // One body a download is always let in; beyond that, only while all the
  // bodies held stay within EXTRA_BODY_BYTES, so that many small chunks keep
  // the downloads going while their stores run, and large ones hold no more
  // than the downloads' share.
  bool body_fits(std::uint64_t zsize) const {
    const std::size_t held = fetches_in_flight_ + to_store_.size() + stores_in_flight_;
    return held < MAX_DOWNLOADS_IN_FLIGHT || body_bytes_ + zsize <= EXTRA_BODY_BYTES;
  }

  void start_stores() {
    while (!stopped() && stores_in_flight_ < STORES_AT_ONCE && !to_store_.empty()) {
      const std::size_t index = to_store_.front();
      to_store_.pop_front();
      ++stores_in_flight_;
      asio::co_spawn(executor_, run_store(job_, work_, index, chunk_outcomes_[index], done_), asio::detached);
    }
  }

  void fetch_ended(std::size_t index) {
    ChunkOutcome& outcome = chunk_outcomes_[index];
    fetching_[index] = false;
    --fetches_in_flight_;
    if (stopped()) return;  // what ends after the first failure is discarded
    if (!outcome.fetched()) {
      chunk_failure_ = index;
      stop();
      return;
    }
    to_store_.push_back(index);
  }

  void store_ended(std::size_t index) {
    ChunkOutcome& outcome = chunk_outcomes_[index];
    --stores_in_flight_;
    const PassChunk& item = work_.chunks[index];
    if (item.fetch) body_bytes_ -= item.chunk.zsize;
    keep_spare_body(std::move(outcome.body));
    if (item.fetch) --fetches_left_;
    if (stopped()) return;  // what ends after the first failure is discarded
    if (!outcome.ok()) {
      chunk_failure_ = index;
      stop();
      return;
    }
    if (item.fetch) {
      counters_.done_bytes += outcome.compressed_bytes;
      counters_.done_chunks += 1;
      counters_.report(job_.sink);
    }
    if (*outcome.stored == Stored::Yes) {
      for (const std::size_t file : work_.waiting[index]) {
        if (--waits_[file] == 0) file_ready(file);
      }
    } else {
      unusable_.insert(item.chunk.hash);
    }
    announce_downloads_done();
  }

  // A file whose stores finished it needs no build of its own.
  void file_ready(std::size_t file) {
    if (!work_.built_by_stores || !work_.built_by_stores(file)) ready_.insert(file);
  }

  void file_ended(std::size_t file) {
    --builds_in_flight_;
    build_bytes_in_flight_ -= work_.build_bytes[file];
    FileOutcome& outcome = file_outcomes_[file];
    if (chunk_failure_) return;
    if (!outcome.ok()) {
      // Of the files that fail, the earliest in the list is the one told.
      if (!file_failure_ || file < *file_failure_) file_failure_ = file;
      stop();
      return;
    }
    if (!file_failure_) unusable_.merge(*outcome.unusable);
  }

  // The spare body whose room fits `size` best: the smallest that holds it,
  // else the largest, so that the few large ones go to large chunks and the
  // room held stays near what the downloads in flight need.
  std::string spare_body(std::uint64_t size) {
    if (spare_bodies_.empty()) return {};
    auto best = spare_bodies_.end();
    for (auto at = spare_bodies_.begin(); at != spare_bodies_.end(); ++at) {
      const bool fits = at->capacity() >= size;
      if (best == spare_bodies_.end()) {
        best = at;
      } else if (fits && (best->capacity() < size || at->capacity() < best->capacity())) {
        best = at;
      } else if (!fits && best->capacity() < size && at->capacity() > best->capacity()) {
        best = at;
      }
    }
    std::string body = std::move(*best);
    spare_bodies_.erase(best);
    return body;
  }

  // A body is kept for another download unless it is far larger than what it
  // held: the spare bodies then follow the sizes of the chunks in flight
  // instead of growing, one large chunk at a time, to the largest of all.
  void keep_spare_body(std::string body) {
    if (body.capacity() == 0 || body.capacity() > 2 * body.size() + SPARE_SLACK) return;
    spare_bodies_.push_back(std::move(body));
  }

  bool stopped() const { return chunk_failure_ || file_failure_; }

  // Downloads in flight are cancelled and those waiting for their store
  // dropped; stores in flight end as they would.
  void stop() {
    to_store_.clear();
    for (std::size_t i = 0; i < fetching_.size(); ++i) {
      if (fetching_[i]) signals_[i].emit(asio::cancellation_type::terminal);
    }
  }

  void announce_downloads_done() {
    if (announced_ || fetches_left_ > 0 || stopped()) return;
    announced_ = true;
    downloads_done_();
  }

  Result<FailedChunks, ClientError> finish() {
    if (chunk_failure_) {
      ChunkOutcome& outcome = chunk_outcomes_[*chunk_failure_];
      if (!outcome.broke.ok()) rethrow(outcome.broke);
      return fail(std::move(*outcome.error));
    }
    if (file_failure_) {
      FileOutcome& outcome = file_outcomes_[*file_failure_];
      if (!outcome.broke.ok()) rethrow(outcome.broke);
      return fail(std::move(*outcome.error));
    }
    return std::move(unusable_);
  }

  const StageJob& job_;
  const PassWork& work_;
  DownloadCounters& counters_;
  const std::function<void()>& downloads_done_;
  asio::any_io_executor executor_;
  DoneChannel done_;
  std::vector<asio::cancellation_signal> signals_;
  std::vector<ChunkOutcome> chunk_outcomes_;
  std::vector<FileOutcome> file_outcomes_;
  std::vector<bool> fetching_;
  std::vector<std::size_t> waits_;
  std::deque<std::size_t> to_store_;
  std::set<std::size_t> ready_;
  std::vector<std::string> spare_bodies_;
  FailedChunks unusable_;
  std::size_t next_chunk_ = 0;
  std::size_t fetches_in_flight_ = 0;
  std::size_t stores_in_flight_ = 0;
  std::size_t builds_in_flight_ = 0;
  std::uint64_t build_bytes_in_flight_ = 0;
  std::uint64_t body_bytes_ = 0;  // of the chunks fetching or fetched whose store has not ended
  std::size_t fetches_left_ = 0;
  bool announced_ = false;
  std::optional<std::size_t> chunk_failure_;
  std::optional<std::size_t> file_failure_;
};

// Runs on a strand, so the pass and its downloads never run at once and
// cancellation is emitted where the downloads run.
asio::awaitable<Result<FailedChunks, ClientError>> run_on_strand(const StageJob& job, const PassWork& work,
                                                                 DownloadCounters& counters,
                                                                 const std::function<void()>& downloads_done) {
  Pass pass(job, work, counters, downloads_done, co_await asio::this_coro::executor);
  co_return co_await pass.run();
}

}  // namespace

void link_waiting_files(const std::vector<core::FileEntry>& files, PassWork& work) {
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < work.chunks.size(); ++i) index.emplace(work.chunks[i].chunk.hash, i);
  work.waiting.assign(work.chunks.size(), {});
  work.waits.assign(files.size(), 0);
  work.build_bytes.clear();
  for (std::size_t file = 0; file < files.size(); ++file) {
    work.build_bytes.push_back(files[file].size);
    std::unordered_set<std::size_t> seen;
    for (const core::ChunkRef& chunk : files[file].chunks) {
      const auto found = index.find(chunk.hash);
      if (found == index.end() || !seen.insert(found->second).second) continue;
      work.waiting[found->second].push_back(file);
      ++work.waits[file];
    }
  }
}

std::vector<PassChunk> fetches(const std::vector<ChunkFetch>& list) {
  std::vector<PassChunk> chunks;
  chunks.reserve(list.size());
  for (const ChunkFetch& chunk : list) chunks.push_back(PassChunk{chunk, true});
  return chunks;
}

asio::awaitable<Result<FailedChunks, ClientError>> run_stage_pass(const StageJob& job, const PassWork& work,
                                                                  DownloadCounters& counters,
                                                                  const std::function<void()>& downloads_done) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_on_strand(job, work, counters, downloads_done), asio::use_awaitable);
}

}  // namespace torvane::client::detail
