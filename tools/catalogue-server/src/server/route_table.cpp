// The route table: which concern's route a request is, and the one path
// every request takes to its answer (the log, the method and body checks,
// the fault script, the handler).

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "faults/frame_faults.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/core/compress.hpp"
#include "server/server_impl.hpp"

namespace torvane::catalogue_server {
namespace {

// The level of compressed JSON answers: quick enough to make per answer.
constexpr int ZSTD_LEVEL = 3;

// A frame of the largest chunk the chunker can cut.
constexpr std::size_t MAX_CHUNK_UPLOAD = ZSTD_COMPRESSBOUND(16 << 20);

LoggedRequest logged(const httplib::Request& request, std::string_view body) {
  LoggedRequest entry{request.method, request.target, {}, std::string(body)};
  for (const auto& [name, value] : request.headers) {
    // cpp-httplib files the peer's addresses among the headers; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    entry.headers.emplace_back(name, value);
  }
  return entry;
}

// The body in pieces of a tenth of the rate, each after a tenth of a second.
void write_paced(httplib::Response& response, Reply reply, std::size_t bytes_per_second) {
  auto body = std::make_shared<std::string>(std::move(reply.body));
  const std::size_t piece = std::max<std::size_t>(bytes_per_second / 10, 1);
  response.set_content_provider(body->size(), reply.content_type,
                                [body, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                  return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                                });
}

// Whether the request's Accept-Encoding lists `coding` without "q=0".
bool accepts_coding(const httplib::Request& request, std::string_view coding) {
  const std::string& header = request.get_header_value("Accept-Encoding");
  std::string_view rest = header;
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  };
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto semicolon = item.find(';');
    if (trim(item.substr(0, semicolon)) != coding) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view quality = trim(item.substr(semicolon + 1));
    return !(quality.starts_with("q=0") && quality.find_first_not_of("0.", 2) == std::string_view::npos);
  }
  return false;
}

// JSON answers go out zstd-compressed to a client that takes it (cpp-httplib
// itself offers gzip and brotli, for the same kinds of answers). Sent with
// its length announced, so that cpp-httplib does not compress it again.
bool write_zstd(const httplib::Request& request, httplib::Response& response, Reply& reply) {
  if (reply.content_type != "application/json" || reply.body.empty() || !accepts_coding(request, "zstd")) {
    return false;
  }
  auto frame = std::make_shared<std::string>(as_text(core::compress_bytes(as_bytes(reply.body), ZSTD_LEVEL)));
  response.status = reply.status;
  response.set_header("Content-Encoding", "zstd");
  response.set_header("Vary", "Accept-Encoding");
  response.set_content_provider(frame->size(), reply.content_type,
                                [frame](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return sink.write(frame->data() + offset, std::min(length, frame->size() - offset));
                                });
  return true;
}

void write_reply(httplib::Response& response, Reply reply, std::optional<std::size_t> cut_at) {
  response.status = reply.status;
  if (!cut_at) {
    // set_content copies; chunks of megabytes are moved in instead.
    response.body = std::move(reply.body);
    response.set_header("Content-Type", reply.content_type);
    return;
  }
  // Announce the whole length, send the first bytes, then drop the connection.
  auto body = std::make_shared<std::string>(std::move(reply.body));
  std::size_t keep = std::min(*cut_at, body->size());
  response.set_content_provider(body->size(), reply.content_type,
                                [body, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  if (offset < keep) sink.write(body->data() + offset, keep - offset);
                                  return false;
                                });
}

// The concern whose route the request's path is, or none.
std::optional<RouteMatch> match_route(Server::Impl& server, std::string_view method,
                                      const std::vector<std::string>& segments) {
  if (server.options.origin == Origin::Cdn) return match_cdn(*server.catalogue_routes, segments, 0);
  if (auto match = match_studio_admin(*server.studio_routes, method, segments)) return match;
  if (auto match = match_studio(*server.studio_routes, method, segments)) return match;
  if (auto match = match_player_api(*server.catalogue_routes, segments)) return match;
  if (auto match = match_accounts(*server.account_routes, segments)) return match;
  if (!segments.empty() && segments[0] == "cdn") return match_cdn(*server.catalogue_routes, segments, 1);
  return std::nullopt;
}

// The most body bytes a request of the route may carry.
std::size_t body_limit(Route route) {
  switch (route) {
    case Route::ChunkUpload:
      return MAX_CHUNK_UPLOAD;
    case Route::BuildCommit:
      return MAX_ANY_BODY;
    default:
      return MAX_REQUEST_BODY;
  }
}

// How the answer's body goes out: whole, cut after `cut_at` bytes (then the
// connection drops), or paced at `paced` bytes a second.
struct Delivery {
  std::optional<std::size_t> cut_at;
  std::optional<std::size_t> paced;
};

// The answer of one request and how its body is delivered.
Reply answer(Server::Impl& server, const httplib::Request& request, std::string_view body, Delivery& delivery) {
  auto target = parse_target(request.target);
  if (!target) return error_reply(400, "bad request target");
  auto match = match_route(server, request.method, target->segments);
  if (!match) return error_reply(404, "not found");
  if (request.method != match->method && !(request.method == "HEAD" && std::string_view(match->method) == "GET")) {
    return error_reply(405, "method not allowed");
  }
  if (body.size() > body_limit(match->route)) return error_reply(413, "request body too large");
  // Held from the fault's delay to the answer, so a delay shows as overlap.
  struct Hold {
    Gauge* gauge = nullptr;
    ~Hold() {
      if (gauge) gauge->leave();
    }
  } upload;
  if (match->route == Route::ChunkUpload) {
    upload.gauge = &server.uploads;
    server.uploads.enter();
  }
  auto fault = server.faults.take(match->route);
  if (fault && fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
  if (fault && fault->kind == Fault::Kind::Hang) {
    server.faults.hang();
    return error_reply(503, "hang released");
  }
  if (fault && (fault->kind == Fault::Kind::Answer || fault->kind == Fault::Kind::CutAnswer)) {
    if (fault->kind == Fault::Kind::CutAnswer) delivery.cut_at = fault->keep_bytes;
    return Reply{fault->status, fault->body, fault->content_type};
  }
  Reply reply = match->handler(Call{request, *target, std::move(match->args), body});
  if (fault && reply.status == 200) {
    if (fault->kind == Fault::Kind::CutBody) delivery.cut_at = fault->keep_bytes;
    if (fault->kind == Fault::Kind::Paced) delivery.paced = fault->bytes_per_second;
    damage_frame(fault->kind, reply.body);
  }
  return reply;
}

}  // namespace

void handle(Server::Impl& server, const httplib::Request& request, std::string_view body,
            httplib::Response& response) {
  server.log.enter();
  struct Leave {
    RequestLog& log;
    ~Leave() { log.leave(); }
  } leave{server.log};
  if (server.options.keep_request_log) server.log.record(logged(request, body));

  Delivery delivery;
  Reply reply = answer(server, request, body, delivery);
  if (server.options.print_requests) {
    fmt::print("{} {} {}\n", request.method, request.target, reply.status);
    std::fflush(stdout);
  }
  if (delivery.paced) {
    response.status = reply.status;
    write_paced(response, std::move(reply), *delivery.paced);
  } else if (delivery.cut_at || !write_zstd(request, response, reply)) {
    write_reply(response, std::move(reply), delivery.cut_at);
  }
}

}  // namespace torvane::catalogue_server
