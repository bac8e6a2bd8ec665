#include "torvane/catalogue_server/server.hpp"

#include <strings.h>
#include <zstd.h>

#include <atomic>
#include <chrono>

#include <fmt/core.h>

#include "server/answers.hpp"
#include "server/server_impl.hpp"
#include "store/files.hpp"

namespace torvane::catalogue_server {
namespace {

// Requests carry small JSON objects or forms; the studio's uploads and
// commits more (body_limit).
constexpr std::size_t MAX_REQUEST_BODY = 1 << 20;
constexpr std::size_t MAX_ANY_BODY = 64 << 20;
// A frame of the largest chunk the chunker can cut.
constexpr std::size_t MAX_CHUNK_UPLOAD = ZSTD_COMPRESSBOUND(16 << 20);

bool strip_suffix(std::string& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.resize(text.size() - suffix.size());
  return true;
}

std::optional<RouteMatch> match_cdn(const std::vector<std::string>& s, std::size_t at) {
  std::size_t n = s.size() - at;
  if (n == 3 && s[at] == "channels") {
    std::string channel = s[at + 2];
    if (strip_suffix(channel, ".json")) {
      return RouteMatch{Route::ChannelFile, channel_file, "GET", {s[at + 1], channel}};
    }
  }
  if (n == 2 && s[at] == "chunks") {
    std::string hash = s[at + 1];
    if (strip_suffix(hash, ".zst")) return RouteMatch{Route::Chunk, cdn_chunk, "GET", {hash}};
  }
  if (n >= 2 && s[at] == "manifests") {
    std::string key = s[at];
    for (std::size_t i = at + 1; i < s.size(); ++i) key += "/" + s[i];
    return RouteMatch{Route::Manifest, cdn_manifest, "GET", {key}};
  }
  return std::nullopt;
}

std::optional<RouteMatch> match_api(const std::vector<std::string>& s) {
  auto is = [&](std::initializer_list<std::string_view> fixed) {
    if (s.size() != fixed.size()) return false;
    std::size_t i = 0;
    for (auto part : fixed) {
      if (part != "*" && s[i] != part) return false;
      ++i;
    }
    return true;
  };
  if (is({"api", "games"})) return RouteMatch{Route::GameList, game_list, "GET", {}};
  if (is({"api", "access", "grant"})) return RouteMatch{Route::AccessGrant, access_grant, "POST", {}};
  if (is({"api", "games", "*", "channels", "*"})) {
    return RouteMatch{Route::Pointer, public_pointer, "GET", {s[2], s[4]}};
  }
  if (is({"api", "games", "*", "channels", "*", "join"})) {
    return RouteMatch{Route::Join, join_channel, "POST", {s[2], s[4]}};
  }
  if (is({"api", "private", "channels", "*", "*"})) {
    return RouteMatch{Route::PrivatePointer, private_pointer, "GET", {s[3], s[4]}};
  }
  if (s.size() >= 5 && s.size() <= 6 && s[0] == "api" && s[1] == "private" && s[2] == "manifests") {
    std::vector<std::string> args(s.begin() + 3, s.end());
    if (strip_suffix(args.back(), ".json")) {
      return RouteMatch{Route::PrivateManifest, private_manifest, "GET", std::move(args)};
    }
  }
  if (is({"api", "private", "chunks", "*"})) {
    std::string hash = s[3];
    if (strip_suffix(hash, ".zst")) return RouteMatch{Route::PrivateChunk, private_chunk, "GET", {hash}};
  }
  if (is({"api", "auth", "device", "code"})) return RouteMatch{Route::DeviceCode, device_code, "POST", {}};
  if (is({"api", "auth", "device", "token"})) return RouteMatch{Route::DeviceToken, device_token, "POST", {}};
  if (is({"api", "me"})) return RouteMatch{Route::Account, account, "GET", {}};
  if (is({"api", "auth", "sign-out"})) return RouteMatch{Route::SignOut, sign_out, "POST", {}};
  // The browser's side of the device sign-in, and the same decision for tests.
  if (is({"device"})) return RouteMatch{Route::DevicePage, device_page, "GET", {}};
  if (is({"device", "*"}) && (s[1] == "approve" || s[1] == "deny")) {
    return RouteMatch{Route::DevicePage, device_decision, "POST", {s[1]}};
  }
  if (!s.empty() && s[0] == "cdn") return match_cdn(s, 1);
  return std::nullopt;
}

LoggedRequest logged(const httplib::Request& request, std::string_view body) {
  LoggedRequest entry{request.method, request.target, {}, std::string(body)};
  for (const auto& [name, value] : request.headers) {
    // cpp-httplib files the peer's addresses among the headers; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    entry.headers.emplace_back(name, value);
  }
  return entry;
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

void handle(Server::Impl& server, const httplib::Request& request, std::string_view body,
            httplib::Response& response) {
  server.log.enter();
  struct Leave {
    RequestLog& log;
    ~Leave() { log.leave(); }
  } leave{server.log};
  server.log.record(logged(request, body));

  Reply reply;
  std::optional<std::size_t> cut_at;
  auto target = parse_target(request.target);
  std::optional<RouteMatch> match;
  if (!target) {
    reply = error_reply(400, "bad request target");
  } else if (server.options.origin == Origin::Cdn) {
    match = match_cdn(target->segments, 0);
  } else {
    match = match_studio(request.method, target->segments);
    if (!match) match = match_api(target->segments);
  }
  if (target && !match) reply = error_reply(404, "not found");
  if (match && request.method != match->method && !(request.method == "HEAD" && std::string_view(match->method) == "GET")) {
    reply = error_reply(405, "method not allowed");
    match.reset();
  }
  if (match && body.size() > body_limit(match->route)) {
    reply = error_reply(413, "request body too large");
    match.reset();
  }
  // Held from the fault's delay to the answer, so a delay shows as overlap.
  struct Hold {
    Gauge* gauge = nullptr;
    ~Hold() {
      if (gauge) gauge->leave();
    }
  } upload;
  if (match && match->route == Route::ChunkUpload) {
    upload.gauge = &server.uploads;
    server.uploads.enter();
  }
  if (match) {
    auto fault = server.faults.take(match->route);
    if (fault && fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
    if (fault && (fault->kind == Fault::Kind::Answer || fault->kind == Fault::Kind::CutAnswer)) {
      reply = Reply{fault->status, fault->body, fault->content_type};
      if (fault->kind == Fault::Kind::CutAnswer) cut_at = fault->keep_bytes;
    } else {
      reply = match->handler(server, Call{request, *target, std::move(match->args), body});
      if (fault && reply.status == 200) {
        if (fault->kind == Fault::Kind::CutBody) cut_at = fault->keep_bytes;
        damage_frame(fault->kind, reply.body);
      }
    }
  }
  if (server.options.print_requests) {
    fmt::print("{} {} {}\n", request.method, request.target, reply.status);
    std::fflush(stdout);
  }
  write_reply(response, std::move(reply), cut_at);
}

}  // namespace

Reply json_reply(std::string body, int status) { return Reply{status, std::move(body), "application/json"}; }

Reply error_reply(int status, std::string_view error) { return json_reply(error_body(error), status); }

Reply file_reply(const std::filesystem::path& path, std::string content_type) {
  auto bytes = read_whole_file(path);
  if (!bytes) return error_reply(404, "not found");
  return Reply{200, std::move(*bytes), std::move(content_type)};
}

std::string Server::Impl::base_url() const { return fmt::format("http://{}:{}", options.host, port); }

std::optional<std::string> Server::Impl::current_cdn() {
  std::lock_guard lock(cdn_mutex);
  return cdn;
}

std::optional<User> Server::Impl::bearer_user(const httplib::Request& request) {
  auto value = request.get_header_value("Authorization");
  constexpr std::string_view SCHEME = "Bearer ";
  if (value.size() <= SCHEME.size() || strncasecmp(value.c_str(), SCHEME.data(), SCHEME.size()) != 0) {
    return std::nullopt;
  }
  auto email = accounts.session_email(std::string_view(value).substr(SCHEME.size()));
  if (!email) return std::nullopt;
  return catalogue->user(*email);
}

Result<std::unique_ptr<Server>, std::string> Server::start(std::shared_ptr<Catalogue> catalogue,
                                                           ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->catalogue = std::move(catalogue);
  impl->options = std::move(options);
  impl->accounts.set_device_settings(impl->options.device);
  impl->grant_lifetime_secs.store(impl->options.grant_lifetime.count());
  auto& http = impl->http;
  // Debian's compiled defaults serve 8 requests at once and close a
  // connection after 5; clients here keep 16 and more downloads going.
  http.new_task_queue = [] { return new httplib::ThreadPool(128); };
  http.set_keep_alive_max_count(1'000'000);
  // stop() waits for every idle kept-alive connection to time out.
  http.set_keep_alive_timeout(2);
  // Headers and body go out in separate writes; without this, Nagle holds the
  // body back for the client's delayed acknowledgement.
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(MAX_ANY_BODY);
  Impl* raw = impl.get();
  auto handler = [raw](const httplib::Request& request, httplib::Response& response) {
    handle(*raw, request, request.body, response);
  };
  http.Get(".*", handler);
  http.Put(".*", handler);
  http.Delete(".*", handler);
  http.Patch(".*", handler);
  // cpp-httplib waits for a POST body until the connection closes when there
  // is no Content-Length; such a request has no body, so read it only when announced.
  http.Post(".*", [raw](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) {
    std::string body;
    bool announced = request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
    if (announced && !reader([&](const char* data, std::size_t length) {
          body.append(data, length);
          return body.size() <= MAX_REQUEST_BODY;
        })) {
      response.status = 413;
      response.set_content(error_body("request body too large"), "application/json");
      return;
    }
    handle(*raw, request, body, response);
  });
  if (impl->options.port == 0) {
    impl->port = http.bind_to_any_port(impl->options.host);
  } else if (http.bind_to_port(impl->options.host, impl->options.port)) {
    impl->port = impl->options.port;
  } else {
    impl->port = -1;
  }
  if (impl->port <= 0) {
    return fail(fmt::format("can't listen on {} port {}", impl->options.host, impl->options.port));
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  impl->listener = std::thread([raw, ended] {
    raw->http.listen_after_bind();
    ended->store(true);
  });
  // stop() is a no-op until the loop runs, so only hand out a running server.
  while (!raw->http.is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ended->load()) {
    impl->listener.join();
    return fail(fmt::format("can't serve on {} port {}", impl->options.host, impl->port));
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

void Server::stop() {
  if (!impl_->listener.joinable()) return;
  impl_->http.stop();
  impl_->listener.join();
}

int Server::port() const { return impl_->port; }
std::string Server::base_url() const { return impl_->base_url(); }
Catalogue& Server::catalogue() { return *impl_->catalogue; }
Accounts& Server::accounts() { return impl_->accounts; }
GrantSigner& Server::grants() { return impl_->grants; }
FaultScript& Server::faults() { return impl_->faults; }
RequestLog& Server::log() { return impl_->log; }

void Server::set_cdn(std::optional<std::string> cdn) {
  std::lock_guard lock(impl_->cdn_mutex);
  impl_->cdn = std::move(cdn);
}

std::string Server::sign_in(std::string_view email) { return impl_->accounts.open_session(email); }

void Server::set_grant_lifetime(std::chrono::seconds lifetime) { impl_->grant_lifetime_secs.store(lifetime.count()); }

int Server::upload_peak() const { return impl_->uploads.peak.load(); }
void Server::reset_upload_peak() { impl_->uploads.peak.store(impl_->uploads.now.load()); }

void Gauge::enter() {
  const int held = now.fetch_add(1) + 1;
  int seen = peak.load();
  while (held > seen && !peak.compare_exchange_weak(seen, held)) {
  }
}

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

std::string Server::grant_for(std::string_view email, std::uint64_t exp) {
  auto user = impl_->catalogue->user(email);
  return impl_->grants.issue(user ? impl_->catalogue->grant_scope(*user) : GrantScope{}, exp);
}

}  // namespace torvane::catalogue_server
