// Redirects are followed by the client's own code: sensitive headers never reach another origin.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "test_server.hpp"

namespace torvane::http {
namespace {

using test::TestServer;

struct Recorder {
  std::mutex mutex;
  std::vector<httplib::Request> seen;

  httplib::Server::Handler handler() {
    return [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      seen.push_back(request);
      response.set_content("landed", "text/plain");
    };
  }
  httplib::Request last() {
    std::lock_guard lock(mutex);
    return seen.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    other.routes().Get("/land", far.handler());
    other.start();
    auto& routes = home.routes();
    routes.Get("/land", near.handler());
    routes.Post("/land", near.handler());
    routes.Get("/away", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(other.url("/land"), 302);
    });
    routes.Post("/stay", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/land", 307);  // relative, same origin
    });
    routes.Post("/see-other", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("land", 303);
    });
    routes.Get("/loop", [this](const httplib::Request&, httplib::Response& response) {
      ++loops;
      response.set_redirect("/loop", 302);
    });
    home.start();
  }

  Result<Response, Error> send(Request request, std::size_t max_redirects = 10, bool follow = true) {
    auto options = test::test_options();
    options.max_redirects = max_redirects;
    options.follow_redirects = follow;
    auto client = Client::create(io.get_executor(), options);
    return test::run(io, client->send(std::move(request)));
  }

  asio::io_context io;
  TestServer home;
  TestServer other;
  Recorder near;
  Recorder far;
  std::atomic<int> loops{0};
};

TEST_F(RedirectTest, AnotherOriginGetsNoSensitiveHeader) {
  auto answer = send(Request::get(home.url("/away"))
                         .bearer_auth("user-token")
                         .header("x-torvane-grant", "grant-token", Sensitive::Yes)
                         .header("X-Plain", "kept"));
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->body(), "landed");
  EXPECT_EQ(answer->url().port(), other.port());
  auto arrived = far.last();
  EXPECT_FALSE(arrived.has_header("Authorization"));
  EXPECT_FALSE(arrived.has_header("x-torvane-grant"));
  EXPECT_EQ(arrived.get_header_value("X-Plain"), "kept");
}

TEST_F(RedirectTest, SameOriginKeepsHeadersAndA307KeepsTheBody) {
  auto answer = send(Request::post(home.url("/stay"))
                         .bearer_auth("user-token")
                         .header("Content-Type", "application/json")
                         .body("{\"a\":1}"));
  ASSERT_TRUE(answer) << answer.error().full();
  auto arrived = near.last();
  EXPECT_EQ(arrived.method, "POST");
  EXPECT_EQ(arrived.body, "{\"a\":1}");
  EXPECT_EQ(arrived.get_header_value("Authorization"), "Bearer user-token");
}

TEST_F(RedirectTest, SeeOtherContinuesAsGetWithoutBody) {
  auto answer = send(Request::post(home.url("/see-other")).header("Content-Type", "application/json").body("{}"));
  ASSERT_TRUE(answer) << answer.error().full();
  auto arrived = near.last();
  EXPECT_EQ(arrived.method, "GET");
  EXPECT_EQ(arrived.body, "");
  EXPECT_FALSE(arrived.has_header("Content-Type"));
}

TEST_F(RedirectTest, StopsAtTheLimit) {
  auto answer = send(Request::get(home.url("/loop")), 3);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), ErrorKind::Redirect);
  EXPECT_EQ(answer.error().to_string(), "too many redirects");
  EXPECT_EQ(loops, 4);  // the first request and three redirects
}

TEST_F(RedirectTest, AClientThatFollowsNoneGetsTheRedirectItself) {
  auto answer = send(Request::get(home.url("/away")).bearer_auth("user-token"), 10, false);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->status(), 302);
  EXPECT_EQ(answer->url().port(), home.port());
  EXPECT_EQ(far.count(), 0u);
}

}  // namespace
}  // namespace torvane::http
