/*
 * Builds the single requests that publishing needs and reads their typed answers: which chunks are
 * missing, the upload of one chunk, and the commit of one build. The query and the commit are sent
 * once through send_studio_request, which turns refusals into errors. The chunk upload uses the
 * http client directly, because it has to see the status to decide on another attempt. Names
 * placed in paths are percent-encoded, so each stays a single segment.
 */
#include "torvane/publisher/requests.hpp"

#include <fmt/format.h>

#include "torvane/http/json.hpp"
#include "torvane/http/url.hpp"
#include "torvane/json/writer.hpp"

namespace torvane::publisher {
namespace {

using http::percent_encode;

// Worth another attempt: the server or the way to it may recover.
bool is_transient(int status) { return status == 429 || (status >= 500 && status <= 599); }

// Two hashes a and b give {"hashes":["a","b"]}; an empty span still gives a valid object with an
// empty array.
std::string hashes_body(std::span<const std::string> hashes) {
  json::Writer out(16 + hashes.size() * 67);
  out.begin_object();
  out.key("hashes");
  out.begin_array();
  for (const std::string& hash : hashes) out.string(hash);
  out.end_array();
  out.end_object();
  return out.take();
}

// A successful status isn't enough: a body that can't be read as T becomes a PublisherError too.
template <class T>
Result<T, PublisherError> read_answer(const http::Response& answer) {
  auto value = http::read_json<T>(answer);
  if (!value) return fail(http_failure(value.error()));
  return std::move(*value);
}

}  // namespace

asio::awaitable<Result<MissingChunks, PublisherError>> query_missing_chunks(const PublisherClient& client,
                                                                           std::string_view game,
                                                                           std::span<const std::string> hashes) {
  auto request = build_studio_request(client, http::Method::Post,
                                      fmt::format("/api/games/{}/chunks/missing", percent_encode(game)));
  request.header("Content-Type", "application/json");
  request.body(hashes_body(hashes));
  auto sending = send_studio_request(client, std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return fail(std::move(answer).error());
  co_return read_answer<MissingChunks>(*answer);
}

// `size` is the chunk's length before compression, while `frame` holds the compressed bytes. The
// frame is shared, so the caller can still use it after the upload.
asio::awaitable<Result<void, PublisherError>> upload_chunk(const PublisherClient& client, std::string_view game,
                                                           std::string_view hash, std::uint32_t size,
                                                           std::shared_ptr<const std::string> frame) {
  const std::string path = fmt::format("/api/games/{}/chunks/{}", percent_encode(game), percent_encode(hash));
  for (int attempt = 0;; ++attempt) {
    // Built anew in each round, since sending consumes the request; the frame is handed over again
    // by its shared pointer.
    auto request = build_studio_request(client, http::Method::Put, path);
    request.header("x-chunk-size", fmt::format("{}", size));
    request.body(frame);
    auto sending = client.http.send(std::move(request));
    auto answer = co_await std::move(sending);
    // Attempts count from 0, so with a limit of 3 the last one has attempt == 2.
    const bool last = attempt + 1 == UPLOAD_ATTEMPTS;
    if (answer && answer->is_success()) co_return Result<void, PublisherError>();
    if (!answer) {
      // A send the stream abandoned is not tried again.
      if (last || answer.error().is_aborted()) co_return fail(http_failure(answer.error()));
    } else if (last || !is_transient(answer->status())) {
      // Reached only with an unsuccessful answer, for which check_api_response returns an error,
      // so taking error() is valid here.
      co_return fail(check_api_response(std::move(*answer)).error());
    }
    // The wait doubles each time: one, two, then four times FIRST_RETRY_WAIT. The final attempt
    // returns above and is never followed by a wait.
    co_await client.clock->sleep_for(FIRST_RETRY_WAIT * (1 << attempt));
  }
}

// Sent once, with no retry here. The body is the finished manifest JSON and is passed on as it
// stands.
asio::awaitable<Result<CommittedBuild, PublisherError>> commit_build(const PublisherClient& client,
                                                                    std::string_view game, std::string_view version,
                                                                    std::string_view platform, std::string body) {
  auto request = build_studio_request(client, http::Method::Put,
                                      fmt::format("/api/games/{}/versions/{}/builds/{}", percent_encode(game),
                                                  percent_encode(version), percent_encode(platform)));
  request.header("content-type", "application/json");
  request.body(std::move(body));
  auto sending = send_studio_request(client, std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return fail(std::move(answer).error());
  co_return read_answer<CommittedBuild>(*answer);
}

// A branch named "rc 1/2" becomes rc%201%2F2, so its slash can't split the path.
std::string branch_path(std::string_view game, std::string_view branch) {
  return fmt::format("/api/games/{}/channels/{}", percent_encode(game), percent_encode(branch));
}

json::Value branch_body(std::string_view version, bool allow_missing) {
  return json::Value(json::Value::Object{{"allow_missing", allow_missing}, {"version", std::string(version)}});
}

}  // namespace torvane::publisher
