#pragma once
// One request on the wire: its easy handle, what it sends, and what has
// arrived so far. Touched only on the engine's strand once it is started.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/http/client.hpp"
#include "torvane/http/error.hpp"
#include "torvane/http/request.hpp"
#include "torvane/http/response.hpp"

namespace torvane::http::detail {

// What every transfer of one client shares.
struct ClientSettings {
  ClientOptions options;
  curl_closesocket_callback close_socket = nullptr;
  void* close_socket_data = nullptr;
};

// The awaiting side of a transfer, with its handler's type erased.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void finish(Result<Response, Error> outcome) = 0;
};

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Url url;
  std::shared_ptr<const std::string> request_body;  // held here while libcurl reads it in place
  std::uint64_t body_limit = 0;
  BodySink sink;
  HeadSink head_sink;

  // The answer as it arrives. Headers restart with every status line (1xx, proxies).
  int head_status = 0;
  bool head_done = false;
  std::vector<Header> answer_headers;
  std::string answer_body;
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> sink_error;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // A silence limit (StallLimit::silence): when the last byte arrived, and
  // whether the limit ended the transfer.
  std::optional<std::chrono::seconds> silence;
  std::chrono::steady_clock::time_point last_arrival;
  curl_off_t seen_down = 0;
  bool stalled = false;

  std::unique_ptr<Completion> completion;
  bool started = false;
  bool done = false;
};

// Fills a fresh easy handle for `request`; the handle's callbacks point at
// `transfer`, and the answer's body goes into `body` (emptied, room kept).
Result<void, Error> configure(Transfer& transfer, const Request& request, const ClientSettings& settings,
                              std::string body);

// The outcome of a finished transfer from libcurl's result code.
Result<Response, Error> outcome(Transfer& transfer, CURLcode code);

}  // namespace torvane::http::detail
