#pragma once
// The catalogue and content server: the players' API and, below "/cdn" (or
// at the root of a separate CDN origin), the public content. Bound to
// 127.0.0.1 unless told otherwise.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/accounts.hpp"
#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/catalogue_server/faults.hpp"
#include "torvane/catalogue_server/grant.hpp"
#include "torvane/catalogue_server/request_log.hpp"

namespace torvane::catalogue_server {

enum class Origin {
  Api,  // the API, with the CDN routes below "/cdn"
  // Only the CDN routes, at the root: a second origin for the content. Start
  // it on the API server's catalogue and pass its base_url() to set_cdn.
  Cdn,
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port, read back with port()
  Origin origin = Origin::Api;
  DeviceSettings device;
  std::chrono::seconds grant_lifetime{3600};
  bool print_requests = false;  // one line per request on stdout, without headers
  std::size_t expose_batch = 256;  // chunks one expose call copies to the public CDN
  // Every request, its body included, kept for log() to show (tests read
  // it). A server that runs for long keeps none: it would hold every chunk
  // uploaded to it.
  bool keep_request_log = true;
};

class Server {
 public:
  static Result<std::unique_ptr<Server>, std::string> start(std::shared_ptr<Catalogue> catalogue,
                                                            ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:{port}"
  void stop();

  Catalogue& catalogue();
  Accounts& accounts();
  GrantSigner& grants();
  FaultScript& faults();
  RequestLog& log();

  // The `cdn` that game lists and grants carry; none leaves it out, so the
  // client uses "{api}/cdn".
  void set_cdn(std::optional<std::string> cdn);
  // A bearer token for a known user, as if the device sign-in had run.
  std::string sign_in(std::string_view email);
  // A grant for the user as the grant request gives it, expiring at `exp`.
  std::string grant_for(std::string_view email, std::uint64_t exp);
  // The most chunk uploads that were handled at once, since the start or the last reset.
  int upload_peak() const;
  void reset_upload_peak();
  // How long the grants issued from now on last (the options' lifetime at start).
  void set_grant_lifetime(std::chrono::seconds lifetime);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvane::catalogue_server
