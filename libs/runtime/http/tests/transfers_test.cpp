// Many transfers on one client, cancellation, and streamed bodies.
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "test_server.hpp"

namespace torvane::http {
namespace {

using test::Gate;
using test::TestServer;
using namespace std::chrono_literals;

constexpr int IN_FLIGHT = 16;

// Holds each request until IN_FLIGHT are inside at once, and notes the connections they came on.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most_inside = 0;
  int arrived = 0;
  std::set<int> ports;

  void enter(int port) {
    std::unique_lock lock(mutex);
    ++inside;
    ++arrived;
    most_inside = std::max(most_inside, inside);
    ports.insert(port);
    changed.notify_all();
    int round = (arrived - 1) / IN_FLIGHT;
    changed.wait_for(lock, 60s, [&] { return arrived >= (round + 1) * IN_FLIGHT; });
    --inside;
  }
};

std::string digits() {
  std::string text;
  for (std::uint32_t x = 1; text.size() < 4'000'000; x = x * 1103515245u + 12345u) text += std::to_string(x >> 8);
  return text;
}

class TransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server.routes();
    routes.Get("/together", [this](const httplib::Request& request, httplib::Response& response) {
      rendezvous.enter(request.remote_port);
      response.set_content(std::string(64 * 1024, 'z'), "application/octet-stream");
    });
    routes.Get("/bytes", [](const httplib::Request&, httplib::Response& response) {
      std::string body(300'000, '\0');
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
      response.set_content(body, "application/octet-stream");
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("{\"error\":\"gone\"}", "application/json");
    });
    // cpp-httplib gzips a text answer for a client that takes it.
    routes.Get("/text", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(100'000, 'a'), "text/plain");
    });
    // Decimal digits: coded, about half as long (some megabytes), like a
    // manifest's hashes.
    routes.Get("/digits", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(digits(), "text/plain");
    });
    // Sends a first piece, then holds the rest back until the test ends.
    routes.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        gate.wait();
        sink.done();
        return true;
      });
    });
    server.start();
  }

  void TearDown() override {
    gate.release();
    server.stop();
  }

  asio::io_context io;
  TestServer server;
  Rendezvous rendezvous;
  Gate gate;
};

TEST_F(TransfersTest, SixteenAtOnceOverReusedConnections) {
  auto client = Client::create(io.get_executor(), test::test_options());
  ASSERT_TRUE(client);
  std::mutex mutex;  // completions arrive on any of the context's threads
  std::vector<std::string> failures;
  int succeeded = 0;
  auto round = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < IN_FLIGHT; ++i) {
      asio::co_spawn(io, client->send(Request::get(server.url("/together"))),
                     [&](std::exception_ptr, Result<Response, Error> answer) {
                       std::lock_guard lock(mutex);
                       if (!answer) {
                         failures.push_back(answer.error().full());
                       } else if (answer->body().size() == 64 * 1024) {
                         ++succeeded;
                       }
                     });
    }
    co_return;
  };
  for (int pass = 0; pass < 2; ++pass) {
    asio::co_spawn(io, round(), [](std::exception_ptr) {});
    io.restart();
    // Several threads run the context: all curl work must still stay on the client's strand.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& thread : threads) thread.join();
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(succeeded, 2 * IN_FLIGHT);
  EXPECT_EQ(rendezvous.most_inside, IN_FLIGHT);
  EXPECT_EQ(rendezvous.ports.size(), static_cast<std::size_t>(IN_FLIGHT));  // the second round reused them
}

// A connection stays watched between the requests it carries; one that the
// server closed while it waited in the pool gives way to a new one.
TEST_F(TransfersTest, AConnectionClosedWhileIdleGivesWayToANewOne) {
  TestServer brief;
  brief.routes().set_keep_alive_timeout(1);
  std::mutex mutex;
  std::set<int> ports;
  auto connections = [&] {
    std::lock_guard lock(mutex);
    return ports.size();
  };
  brief.routes().Get("/port", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    ports.insert(request.remote_port);
    response.set_content("ok", "text/plain");
  });
  brief.start();
  auto client = Client::create(io.get_executor(), test::test_options());
  ASSERT_TRUE(client);
  auto fetch = [&] {
    auto answer = test::run(io, client->send(Request::get(brief.url("/port"))));
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(answer->body(), "ok");
  };
  for (int i = 0; i < 3; ++i) fetch();
  EXPECT_EQ(connections(), 1u);  // one connection for all three
  std::this_thread::sleep_for(2500ms);  // the server lets it go
  fetch();
  fetch();
  EXPECT_EQ(connections(), 2u);
  brief.stop();
}

TEST_F(TransfersTest, CancellingMidTransferAbortsTheSend) {
  auto client = Client::create(io.get_executor(), test::test_options());
  ASSERT_TRUE(client);
  asio::cancellation_signal cancel;
  std::string received;
  auto request = Request::get(server.url("/trickle")).sink([&](std::string_view piece) -> Result<void, std::string> {
    received.append(piece);
    // The first piece is in: cancel from the context's own thread, as Asio requires.
    asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
    return {};
  });
  std::optional<Result<Response, Error>> outcome;
  asio::co_spawn(io, client->send(std::move(request)),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Result<Response, Error> answer) {
                   outcome = std::move(answer);
                 }));
  io.run();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_TRUE(outcome->error().is_aborted()) << outcome->error().full();
  EXPECT_EQ(received, "first");

  // The client carries on with other work afterwards.
  auto next = test::run(io, client->send(Request::get(server.url("/bytes"))));
  ASSERT_TRUE(next) << next.error().full();
  EXPECT_EQ(next->body().size(), 300'000u);
}

TEST_F(TransfersTest, StallLimitEndsAQuietTransfer) {
  auto client = Client::create(io.get_executor(), test::test_options());
  ASSERT_TRUE(client);
  auto request = Request::get(server.url("/trickle")).stall_limit(StallLimit{1024, 1s});
  auto answer = test::run(io, client->send(std::move(request)));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_timeout()) << answer.error().full();
}

TEST_F(TransfersTest, CodedBodiesArriveDecodedAndTheirLimitIsTheDecodedSize) {
  auto client = Client::create(io.get_executor(), test::test_options());
  ASSERT_TRUE(client);
  auto whole = test::run(io, client->send(Request::get(server.url("/text")).accept_encoding("gzip")));
  ASSERT_TRUE(whole) << whole.error().full();
  EXPECT_EQ(whole->header("Content-Encoding"), std::optional<std::string_view>("gzip"));
  EXPECT_EQ(whole->body(), std::string(100'000, 'a'));
  // A few hundred bytes on the wire, past the limit once decoded.
  auto capped =
      test::run(io, client->send(Request::get(server.url("/text")).accept_encoding("gzip").body_limit(10'000)));
  ASSERT_FALSE(capped);
  EXPECT_TRUE(capped.error().is_too_large()) << capped.error().full();
  // Nothing asked for, nothing coded.
  auto plain = test::run(io, client->send(Request::get(server.url("/text"))));
  ASSERT_TRUE(plain) << plain.error().full();
  EXPECT_EQ(plain->header("Content-Encoding"), std::nullopt);
}

// A large coded answer announces its coded length. Grown from there by
// doubling, the body would be copied at each step and its room would end
// below twice its size; it gets room for all of it at its first byte instead.
TEST_F(TransfersTest, ACodedBodyGetsItsRoomAtOnce) {
  auto client = Client::create(io.get_executor(), test::test_options());
  ASSERT_TRUE(client);
  auto coded = test::run(io, client->send(Request::get(server.url("/digits")).accept_encoding("gzip")));
  ASSERT_TRUE(coded) << coded.error().full();
  ASSERT_EQ(coded->header("Content-Encoding"), std::optional<std::string_view>("gzip"));
  ASSERT_EQ(coded->body(), digits());
  EXPECT_GT(coded->body().capacity(), 2 * coded->body().size());
  // A plain answer's length is its body's.
  auto plain = test::run(io, client->send(Request::get(server.url("/digits"))));
  ASSERT_TRUE(plain) << plain.error().full();
  EXPECT_EQ(plain->body().capacity(), plain->body().size());
}

TEST_F(TransfersTest, SinkReceivesSuccessBodiesOnly) {
  auto client = Client::create(io.get_executor(), test::test_options());
  ASSERT_TRUE(client);
  std::string streamed;
  auto collect = [&](std::string_view piece) -> Result<void, std::string> {
    streamed.append(piece);
    return {};
  };
  // The head is seen once, before the first piece.
  std::vector<std::string> lengths;
  auto note_head = [&](const std::vector<Header>& headers) {
    EXPECT_TRUE(streamed.empty());
    for (const Header& h : headers) {
      if (h.name == "Content-Length") lengths.push_back(h.value);
    }
  };
  auto answer = test::run(io, client->send(Request::get(server.url("/bytes")).head_sink(note_head).sink(collect)));
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_TRUE(answer->body().empty());
  EXPECT_EQ(lengths, std::vector<std::string>{"300000"});
  ASSERT_EQ(streamed.size(), 300'000u);
  for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_EQ(streamed[i], static_cast<char>(i * 7)) << i;

  // An error answer stays in the response for the caller to read.
  streamed.clear();
  auto missing = test::run(io, client->send(Request::get(server.url("/missing")).sink(collect)));
  ASSERT_TRUE(missing) << missing.error().full();
  EXPECT_EQ(missing->status(), 404);
  EXPECT_EQ(missing->body(), "{\"error\":\"gone\"}");
  EXPECT_TRUE(streamed.empty());

  // A sink that refuses ends the transfer with its reason.
  auto refused = test::run(io, client->send(Request::get(server.url("/bytes")).sink([](std::string_view) {
    return Result<void, std::string>(fail(std::string("disk full")));
  })));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_body());
  EXPECT_EQ(refused.error().full(), "error reading response body: disk full");
}

}  // namespace
}  // namespace torvane::http
