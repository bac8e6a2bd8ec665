// HTTPS against a certificate authority that the test makes itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_server.hpp"
#include "torvane/testkit/test_certificates.hpp"

namespace torvane::http {
namespace {

using test::TestServer;

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("torvane-tls-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    testkit::write_test_certificates(folder);
    server = std::make_unique<TestServer>(std::make_unique<httplib::SSLServer>(
        (folder / "server.pem").c_str(), (folder / "server.key").c_str()));
    server->routes().Get("/secure", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("over tls", "text/plain");
    });
    server->routes().Get("/downgrade", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("http://127.0.0.1:9/secure", 302);
    });
    server->start();
  }

  void TearDown() override {
    server.reset();
    std::filesystem::remove_all(folder);
  }

  Result<Response, Error> send(ClientOptions options, Request request) {
    auto client = Client::create(io.get_executor(), std::move(options));
    return test::run(io, client->send(std::move(request)));
  }
  Result<Response, Error> send(ClientOptions options) {
    return send(std::move(options), Request::get(server->url("/secure", "https")));
  }

  std::filesystem::path folder;
  asio::io_context io;
  std::unique_ptr<TestServer> server;
};

TEST_F(TlsTest, TrustedAuthorityVerifies) {
  auto options = test::test_options();
  options.ca_file = (folder / "ca.pem").string();
  auto answer = send(options);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->body(), "over tls");
}

TEST_F(TlsTest, UnknownAuthorityIsAConnectFailure) {
  auto answer = send(test::test_options());  // the system's trust store knows nothing of our CA
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_connect()) << answer.error().full();
}

TEST_F(TlsTest, HttpsOnlyRefusesPlainAddressesAndRedirectsToThem) {
  auto options = test::test_options();
  options.ca_file = (folder / "ca.pem").string();
  auto plain = send(options, Request::get(server->url("/secure")).https_only());
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().is_build()) << plain.error().full();

  auto downgraded = send(options, Request::get(server->url("/downgrade", "https")).https_only());
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error().kind(), ErrorKind::Redirect) << downgraded.error().full();
  EXPECT_EQ(downgraded.error().to_string(), "redirect to a non-https address");
}

}  // namespace
}  // namespace torvane::http
