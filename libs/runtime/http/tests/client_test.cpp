// The client against a cpp-httplib server on loopback.
#include "torvane/http/client.hpp"

#include <arpa/inet.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "test_server.hpp"
#include "torvane/http/json.hpp"

namespace torvane::http {
namespace {

using test::Gate;
using test::TestServer;
using namespace std::chrono_literals;

// What the server saw of the requests that reached it.
struct Seen {
  std::mutex mutex;
  std::vector<httplib::Request> requests;

  void add(const httplib::Request& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  httplib::Request last() {
    std::lock_guard lock(mutex);
    return requests.back();
  }
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server.routes();
    routes.Get("/hello", [this](const httplib::Request& request, httplib::Response& response) {
      seen.add(request);
      response.set_header("X-Answer", "42");
      response.set_content("hello there", "text/plain");
    });
    routes.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      seen.add(request);
      response.set_content(request.body, "application/octet-stream");
    });
    routes.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_content("{\"error\":\"nope\"}", "application/json");
    });
    routes.Get(R"(/bytes/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "application/octet-stream");
    });
    // Chunked, so no length is known up front: the limit must hold while receiving.
    routes.Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      auto total = std::stoul(request.matches[1]);
      response.set_chunked_content_provider("application/octet-stream",
                                            [total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                              std::string piece(std::min<std::size_t>(4096, total - sent), 'y');
                                              sent += piece.size();
                                              sink.write(piece.data(), piece.size());
                                              if (sent == total) sink.done();
                                              return true;
                                            });
    });
    // Promises 1000 bytes, sends 500, then drops the connection.
    routes.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/octet-stream",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;
                                      sink.write(std::string(500, 'c').data(), 500);
                                      return true;
                                    });
    });
    // An error answer whose body breaks: cut short, too long for its length, or too long while chunked.
    routes.Get(R"(/broken/(\d+)/(cut|long|chunked))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_header("X-Reason", "kept");
      std::string how = request.matches[2];
      if (how == "long") {
        response.set_content(std::string(2000, 'e'), "text/plain");
      } else if (how == "cut") {
        response.set_content_provider(1000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset > 0) return false;
          sink.write(std::string(500, 'e').data(), 500);
          return true;
        });
      } else {
        response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
          sink.write(std::string(4096, 'e').data(), 4096);
          return true;  // never done: only the limit ends it
        });
      }
    });
    // The method, the Content-Type and the body as they arrived.
    auto echo_method = [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(
          fmt::format("{}|{}|{}", request.method, request.get_header_value("Content-Type"), request.body),
          "text/plain");
    };
    routes.Patch("/method", echo_method);
    routes.Options("/method", echo_method);
    // Answers with the path as it arrived, dot segments and all.
    routes.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
      if (request.target.find("/as-is/") != 0) return httplib::Server::HandlerResponse::Unhandled;
      response.set_content(request.target, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      gate.wait();
      response.set_content("late", "text/plain");
    });
    server.start();
  }

  void TearDown() override {
    gate.release();
    server.stop();
  }

  Result<Response, Error> send(Request request, ClientOptions options = test::test_options()) {
    auto client = Client::create(io.get_executor(), std::move(options));
    EXPECT_TRUE(client);
    return test::run(io, client->send(std::move(request)));
  }

  asio::io_context io;
  TestServer server;
  Seen seen;
  Gate gate;
};

TEST_F(ClientTest, GetGivesStatusHeadersAndBody) {
  auto answer = send(Request::get(server.url("/hello")));
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->status(), 200);
  EXPECT_TRUE(answer->is_success());
  EXPECT_EQ(answer->header("x-answer"), "42");
  EXPECT_EQ(answer->body(), "hello there");
  EXPECT_EQ(seen.last().get_header_value("User-Agent"), "torvane-test/1");
}

TEST_F(ClientTest, PostSendsOnlyTheCallersContentType) {
  struct Case {
    std::optional<std::string> body;
    std::optional<std::string> content_type;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},  // libcurl would add a form type here of its own accord
      {std::string("{}"), std::string("application/json")},
      {std::string(3 << 20, 'b'), std::nullopt},  // large enough for libcurl to want 100-continue
  };
  for (const auto& c : cases) {
    auto request = Request::post(server.url("/echo"));
    if (c.body) request.body(*c.body);
    if (c.content_type) request.header("Content-Type", *c.content_type);
    auto answer = send(std::move(request));
    ASSERT_TRUE(answer) << answer.error().full();
    auto arrived = seen.last();
    EXPECT_EQ(arrived.has_header("Content-Type"), c.content_type.has_value());
    if (c.content_type) {
      EXPECT_EQ(arrived.get_header_value("Content-Type"), *c.content_type);
    }
    EXPECT_EQ(arrived.body, c.body.value_or(""));
    EXPECT_EQ(answer->body(), c.body.value_or(""));
  }
}

TEST_F(ClientTest, ABodySharedByRequestsIsSentWholeByEach) {
  const auto body = std::make_shared<const std::string>(std::string(3 << 20, 'c'));
  for (int i = 0; i < 2; ++i) {
    auto answer = send(Request::post(server.url("/echo")).body(body));
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(seen.last().body, *body);
  }
  EXPECT_EQ(body.use_count(), 1) << "the transfers let go of it";
}

TEST_F(ClientTest, MethodsOtherThanGetAndPostGoAsNamed) {
  auto patch = send(Request(Method::Patch, server.url("/method")));
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->body(), "PATCH||");
  auto with_body = send(Request(Method::Patch, server.url("/method")).header("Content-Type", "application/json").body("null"));
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->body(), "PATCH|application/json|null");
  auto options = send(Request(*Method::from_name("OPTIONS"), server.url("/method")));
  ASSERT_TRUE(options);
  EXPECT_EQ(options->body(), "OPTIONS||");
}

TEST(Method, StandardNamesAndOtherTokens) {
  EXPECT_EQ(Method::from_name("PATCH"), Method(Method::Patch));
  EXPECT_EQ(Method::from_name("GET")->standard(), Method::Get);
  // Other tokens are kept as written and are none of the standard methods.
  for (const char* token : {"get", "Patch", "FROB", "M-SEARCH", "x!#$%&'*+.^_`|~9"}) {
    const auto method = Method::from_name(token);
    ASSERT_TRUE(method) << token;
    EXPECT_EQ(method->name(), token);
    EXPECT_FALSE(method->standard()) << token;
  }
  for (const char* bad : {"", "GE T", "GET\r\n", "PO/ST", "(x)", "caf\xc3\xa9", "a:b"}) {
    EXPECT_FALSE(Method::from_name(bad)) << bad;
  }
}

TEST_F(ClientTest, InvalidHeaderValueFailsBeforeAnythingIsSent) {
  auto answer = send(Request::post(server.url("/echo")).bearer_auth("line\nfeed").body("{}"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_build());
  EXPECT_EQ(answer.error().full().find("line"), std::string::npos);
  EXPECT_EQ(seen.count(), 0u);

  // Tabs and bytes from 0x80 up are valid and go out as they are.
  auto sent = send(Request::post(server.url("/echo")).header("X-Name", "caf\xc3\xa9\tok"));
  ASSERT_TRUE(sent) << sent.error().full();
  EXPECT_EQ(seen.last().get_header_value("X-Name"), "caf\xc3\xa9\tok");
}

TEST_F(ClientTest, StatusTextOfTheAnswer) {
  for (auto [status, text] : {std::pair{599, "599 <unknown status code>"}, std::pair{500, "500 Internal Server Error"},
                              std::pair{404, "404 Not Found"}}) {
    auto answer = send(Request::get(server.url("/status/" + std::to_string(status))));
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(answer->status(), status);
    EXPECT_EQ(answer->status_text(), text);
    EXPECT_FALSE(answer->is_success());
    EXPECT_EQ(answer->body(), "{\"error\":\"nope\"}");  // error bodies stay readable
  }
}

TEST_F(ClientTest, BodyLimitHoldsWhileReceiving) {
  struct Case {
    std::string path;
    std::uint64_t limit;
    bool ok;
  };
  const Case cases[] = {
      {"/bytes/1000", 1000, true},
      {"/bytes/1001", 1000, false},          // refused from its length
      {"/chunked/1000000", 999'999, false},  // no length: counted as it arrives
      {"/chunked/1000000", 1'000'000, true},
  };
  for (const auto& c : cases) {
    auto answer = send(Request::get(server.url(c.path)).body_limit(c.limit));
    ASSERT_EQ(answer.has_value(), c.ok) << c.path << " " << c.limit;
    if (c.ok) {
      EXPECT_EQ(answer->body().size(), c.limit);
    } else {
      EXPECT_TRUE(answer.error().is_body());
      EXPECT_EQ(answer.error().to_string(), "body too large");
    }
  }
}

// A body handed back for the next request is received into the same room.
TEST_F(ClientTest, ABodyIsReceivedIntoTheBufferGivenForIt) {
  std::string buffer = "left over";
  buffer.reserve(64 * 1024);
  const char* room = buffer.data();
  auto answer = send(Request::get(server.url("/bytes/1000")).receive_into(std::move(buffer)));
  ASSERT_TRUE(answer) << answer.error().full();
  std::string body = answer->take_body();
  EXPECT_EQ(body, std::string(1000, 'x'));
  EXPECT_EQ(body.data(), room);
}

TEST_F(ClientTest, BodyCutShortIsABodyFailureNotAnUnreachableServer) {
  auto answer = send(Request::get(server.url("/cut")));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_body()) << answer.error().full();
  EXPECT_FALSE(answer.error().is_connect() || answer.error().is_timeout());
}

TEST_F(ClientTest, ErrorAnswerWithABrokenBodyIsHandedOnWithoutIt) {
  for (const char* path : {"/broken/503/cut", "/broken/401/long", "/broken/404/chunked", "/broken/400/cut"}) {
    auto answer = send(Request::get(server.url(path)).body_limit(1000));
    ASSERT_TRUE(answer) << path << ": " << answer.error().full();
    EXPECT_EQ(std::to_string(answer->status()), std::string(path).substr(8, 3)) << path;
    EXPECT_EQ(answer->body(), "") << path;
    EXPECT_EQ(answer->header("X-Reason"), "kept") << path;
  }
  // Below 400 a broken body stays a body failure.
  for (const char* path : {"/broken/200/long", "/broken/302/cut", "/broken/399/chunked"}) {
    auto answer = send(Request::get(server.url(path)).body_limit(1000));
    ASSERT_FALSE(answer) << path;
    EXPECT_TRUE(answer.error().is_body()) << path << ": " << answer.error().full();
  }
}

TEST_F(ClientTest, DotSegmentsInThePathAreSentAsBuilt) {
  for (const char* path : {"/as-is/games/../../api/private", "/as-is/./x/.", "/as-is/%2e%2e/y"}) {
    auto answer = send(Request::get(server.url(path)));
    ASSERT_TRUE(answer) << path << ": " << answer.error().full();
    EXPECT_EQ(answer->body(), path);
    EXPECT_EQ(answer->url().text(), server.url(path));
  }
}

TEST_F(ClientTest, JsonDecodeFailureNamesTheDecodersMessage) {
  auto answer = send(Request::get(server.url("/hello")));
  ASSERT_TRUE(answer) << answer.error().full();
  auto refused = answer->json([](std::string_view) -> Result<int, std::string> {
    return fail(std::string("expected value at line 1 column 1"));
  });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_decode());
  EXPECT_EQ(refused.error().to_string(), "error decoding response body");
  EXPECT_EQ(refused.error().full(), "error decoding response body: expected value at line 1 column 1");

  auto read = answer->json([](std::string_view body) -> Result<std::size_t, std::string> { return body.size(); });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 11u);
}

TEST_F(ClientTest, JsonBodiesReadThroughTheJsonLibrary) {
  auto answer = send(Request::get(server.url("/status/500")));
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_FALSE(read_json<std::vector<std::string>>(*answer));  // an object is no list

  auto refused = read_json<std::vector<std::uint64_t>>(Response(200, {}, {}, "[1, 2.5]"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_decode());
  EXPECT_EQ(refused.error().to_string(), "error decoding response body");
  ASSERT_EQ(refused.error().causes().size(), 1u);
  EXPECT_NE(refused.error().causes()[0].find(" at line 1 column "), std::string::npos) << refused.error().full();

  auto read = read_json<std::vector<std::uint64_t>>(Response(200, {}, {}, " [1, 2]\n"));
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(*read, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(ClientTest, RefusedConnectionIsAConnectFailure) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound, never listening: nothing answers on that port

  auto answer = send(Request::get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_connect()) << answer.error().full();
}

// A loopback listener that never accepts, its queue filled until a connect hangs.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    socklen_t length = sizeof address_;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length);
    ::listen(listener_, 0);
    for (int i = 0; i < 64; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fillers_.push_back(fd);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 300) == 0) break;  // the queue is full: SYNs are dropped now
    }
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)) + "/"; }

 private:
  int listener_ = -1;
  sockaddr_in address_{};
  std::vector<int> fillers_;
};

TEST_F(ClientTest, ConnectTimeLimit) {
  FullListener listener;
  auto options = test::test_options();
  options.connect_timeout = 300ms;
  options.timeout = 5s;  // should a connect get through after all, the test still ends
  auto answer = send(Request::get(listener.url()), options);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_timeout()) << answer.error().full();
}

// A connection libcurl gave up on leaves no wait behind while the client
// lives on: the executor runs out of work as soon as the answer is in, not
// when the kernel gives up the connect minutes later.
TEST_F(ClientTest, AConnectThatTimedOutLeavesNothingWaiting) {
  FullListener listener;
  auto options = test::test_options();
  options.connect_timeout = 300ms;
  options.timeout = 5s;
  auto client = Client::create(io.get_executor(), options);
  ASSERT_TRUE(client);
  std::optional<Result<Response, Error>> answer;
  asio::co_spawn(io, client->send(Request::get(listener.url())), [&](std::exception_ptr, Result<Response, Error> got) {
    answer = std::move(got);
    io.stop();
  });
  io.run();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_TRUE(answer->error().is_timeout()) << answer->error().full();
  io.restart();
  io.poll();
  EXPECT_TRUE(io.stopped());
}

TEST_F(ClientTest, WholeRequestTimeLimit) {
  auto options = test::test_options();
  options.timeout = 300ms;
  auto answer = send(Request::get(server.url("/stall")), options);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_timeout()) << answer.error().full();

  // A request's own limit replaces the client's.
  auto own = send(Request::get(server.url("/stall")).timeout(200ms));
  ASSERT_FALSE(own);
  EXPECT_TRUE(own.error().is_timeout()) << own.error().full();
}

TEST_F(ClientTest, ProxyFromTheEnvironment) {
  TestServer proxy;
  std::string target;
  proxy.routes().set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    target = request.target;
    response.set_content("via proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  auto answer = send(Request::get("http://catalogue.invalid/api/games"));
  ::unsetenv("http_proxy");
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->body(), "via proxy");
  EXPECT_EQ(target, "http://catalogue.invalid/api/games");
}

TEST(Client, UserAgentMustBeAValidHeaderValue) {
  asio::io_context io;
  ClientOptions options;
  options.user_agent = "torvane-launcher/1.0 (linux)";
  EXPECT_TRUE(Client::create(io.get_executor(), options));
  options.user_agent = "torvane\r\nX-Injected: 1";
  auto client = Client::create(io.get_executor(), options);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().is_build());
}

}  // namespace
}  // namespace torvane::http
