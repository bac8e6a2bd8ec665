#include "torvane/catalogue_server/server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <chrono>

#include <fmt/core.h>

#include "accounts/senders.hpp"
#include "answers/answers.hpp"
#include "server/server_impl.hpp"

namespace torvane::catalogue_server {
namespace {

// cpp-httplib listens with a backlog of 5: 16 and more connections opened at
// once would wait a second for the retransmission of the ones dropped.
constexpr int LISTEN_BACKLOG = 128;

// The concerns' routes over the server's parts, once its address is known.
void make_routes(Server::Impl& server) {
  Server::Impl* raw = &server;
  Catalogue& catalogue = *server.catalogue;
  auto signed_in = [raw](const httplib::Request& request) {
    return signed_in_user(raw->accounts, *raw->catalogue, request);
  };
  server.catalogue_routes.emplace(CatalogueRoutes{
      catalogue, catalogue, server.grants, signed_in, [raw] { return raw->current_cdn(); },
      [raw] { return std::chrono::seconds(raw->grant_lifetime_secs.load()); }});
  server.account_routes.emplace(
      AccountRoutes{server.accounts, catalogue, catalogue, server.options.device, server.base_url()});
  server.studio_routes.emplace(StudioRoutes{
      catalogue, catalogue, catalogue,
      [raw](const httplib::Request& request) {
        return request_actor(raw->accounts, *raw->catalogue, *raw->catalogue, request);
      },
      signed_in, server.base_url(), server.options.expose_batch});
}

}  // namespace

std::string Server::Impl::base_url() const { return fmt::format("http://{}:{}", options.host, port); }

std::optional<std::string> Server::Impl::current_cdn() {
  std::lock_guard lock(cdn_mutex);
  return cdn;
}

Result<std::unique_ptr<Server>, std::string> Server::start(std::shared_ptr<Catalogue> catalogue,
                                                           ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->catalogue = std::move(catalogue);
  impl->options = std::move(options);
  impl->accounts.set_device_settings(impl->options.device);
  if (impl->options.origin == Origin::Api) {
    TORVANE_TRY_VOID(impl->accounts.keep_sessions_in(impl->catalogue->data_folder() / "sessions.json"));
    TORVANE_TRY_VOID(impl->grants.keep_key_in(impl->catalogue->data_folder() / "grant.key"));
  }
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
  // Its own default shares the port (SO_REUSEPORT) with any other listener
  // on it, which would then take every other connection: a port in use is
  // refused instead.
  int listening = -1;
  http.set_socket_options([&listening](socket_t fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = fd;
  });
  if (impl->options.port == 0) {
    impl->port = http.bind_to_any_port(impl->options.host);
  } else if (http.bind_to_port(impl->options.host, impl->options.port)) {
    impl->port = impl->options.port;
  } else {
    impl->port = -1;
  }
  http.set_socket_options(nullptr);
  // Listening again on a listening socket only changes its backlog.
  if (impl->port <= 0 || ::listen(listening, LISTEN_BACKLOG) != 0) {
    return fail(fmt::format("can't listen on {} port {}", impl->options.host, impl->options.port));
  }
  make_routes(*impl);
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
  impl_->faults.release_hangs();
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

std::string Server::grant_for(std::string_view email, std::uint64_t exp) {
  auto user = impl_->catalogue->user(email);
  return impl_->grants.issue(user ? impl_->catalogue->grant_scope(*user) : GrantScope{}, exp);
}

}  // namespace torvane::catalogue_server
