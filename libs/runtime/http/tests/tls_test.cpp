// HTTPS against a certificate authority that the test makes itself.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "test_server.hpp"

namespace torvane::http {
namespace {

using test::TestServer;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key make_key() { return Key(EVP_EC_gen("P-256")); }

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `subject_key`, signed by `issuer_key` (itself when `issuer` is null).
Cert make_cert(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  PEM_write_X509(file, cert);
  std::fclose(file);
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("torvane-tls-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    auto ca_key = make_key();
    auto ca = make_cert(ca_key.get(), "Torvane Test CA", nullptr, ca_key.get(), 1);
    auto server_key = make_key();
    auto server_cert = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
    write_cert(folder / "ca.pem", ca.get());
    write_cert(folder / "server.pem", server_cert.get());
    write_key(folder / "server.key", server_key.get());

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
