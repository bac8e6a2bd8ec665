// How the server holds its port and its catalogue while it runs: many
// connections at once, a port another server already has, and builds that
// the publish command adds from a process of its own.

#include <httplib.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <optional>

#include "torvane/catalogue_server/publish.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::catalogue_server {
namespace {

// The backlog of the TCP socket listening on `port`, as the kernel tells it.
std::optional<std::uint32_t> listen_backlog(int port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << TCP_LISTEN;
  std::optional<std::uint32_t> backlog;
  if (::send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char buffer[1 << 16];
    for (bool done = false; !done;) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(got));
           h = NLMSG_NEXT(h, got)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // For a listening socket the write queue field holds its backlog.
        if (ntohs(socket->id.idiag_sport) == port) backlog = socket->idiag_wqueue;
      }
    }
  }
  ::close(fd);
  return backlog;
}

TEST(Serving, ListensForManyConnectionsAndRefusesAPortInUse) {
  test::ServedCatalogue served;
  ASSERT_TRUE(served.start());
  const int port = served.server().port();
  const auto backlog = listen_backlog(port);
  ASSERT_TRUE(backlog);
  EXPECT_GE(*backlog, 64u);

  testkit::TempFolder other_folder;
  auto other = Catalogue::open(other_folder.path());
  ASSERT_TRUE(other) << other.error();
  ServerOptions options;
  options.port = port;
  auto second = Server::start(*other, options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), fmt::format("can't listen on 127.0.0.1 port {}", port));
}

// The publish command opens the data folder in a process of its own while
// the server runs: a catalogue of its own here.
TEST(Serving, ABuildPublishedMeanwhileIsServedAndKept) {
  test::ServedCatalogue served;
  ASSERT_TRUE(served.start());
  served.add_game("g");
  served.publish("g", "1.0", {{"a.txt", "first"}});

  auto publisher = Catalogue::open(served.catalogue().data_folder());
  ASSERT_TRUE(publisher) << publisher.error();
  PublishSpec spec;
  spec.folder = served.folder() / "second-build";
  spec.game = "g";
  spec.version = "2.0";
  spec.sizes = {64, 256, 1024};
  auto published = publish_files(**publisher, spec, {{"a.txt", "second"}});
  ASSERT_TRUE(published) << published.error();

  httplib::Client client("127.0.0.1", served.server().port());
  auto pointer = client.Get("/api/games/g/channels/stable");
  ASSERT_TRUE(pointer);
  EXPECT_NE(pointer->body.find(R"("version":"2.0")"), std::string::npos) << pointer->body;
  const std::string chunk = published->manifest.files.at(0).chunks.at(0).hash;
  auto served_chunk = client.Get("/cdn/chunks/" + chunk + ".zst");
  ASSERT_TRUE(served_chunk);
  EXPECT_EQ(served_chunk->status, 200);

  // The server's next change is made on the file as the publisher left it,
  // and the publisher's next one on the file as the server left it.
  ASSERT_TRUE(served.catalogue().add_user("ann@example.com", "Ann"));
  ASSERT_TRUE((*publisher)->give_access("ann@example.com", "g", "stable"));
  auto reread = Catalogue::open(served.catalogue().data_folder());
  ASSERT_TRUE(reread) << reread.error();
  auto channel = (*reread)->pointer("g", "stable");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->build.version, "2.0");
  auto user = (*reread)->user("ann@example.com");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->channels, (std::set<std::string>{"g/stable"}));
}

}  // namespace
}  // namespace torvane::catalogue_server
