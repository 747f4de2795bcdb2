// The shortcut page's server against connections that hold it: idle ones past the
// bound, and requests that never end.
#include "core/net/H5Server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// A connection to the server that sends only what the test writes.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, H5Server::kHost, &a.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& text) { (void)!::write(fd_, text.data(), text.size()); }
  // Whether the server has closed it: waits for that at most `limit` (a bound on a
  // hang; 0 asks about now).
  bool closedByServer(std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class H5ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto port = server_.start(0);
    ASSERT_TRUE(port.ok()) << port.error().message;
    port_ = port.value();
  }
  // The page's own request, as its browser sends it; waits generously (a bound).
  int getPage() {
    httplib::Client client(H5Server::kHost, port_);
    client.set_read_timeout(std::chrono::minutes(1));
    client.set_connection_timeout(std::chrono::minutes(1));
    auto res = client.Get(H5Server::kShortcutPath);
    return res ? res->status : -1;
  }

  H5Server server_;
  int port_ = 0;
};

TEST_F(H5ServerTest, IdleConnectionsDoNotKeepThePagesRequestWaiting) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  EXPECT_EQ(getPage(), 200);
  // The oldest went to make room; the newest are still there.
  EXPECT_TRUE(idle.front()->closedByServer());
  EXPECT_FALSE(idle.back()->closedByServer(std::chrono::milliseconds(0)));
}

TEST_F(H5ServerTest, OnePastTheIdleBoundClosesTheOldestOnly) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (size_t i = 0; i < H5Server::kMaxIdleConnections + 1; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  // Closed once the one past the bound was taken; none of the others was.
  EXPECT_TRUE(idle[0]->closedByServer());
  for (size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->closedByServer(std::chrono::milliseconds(0))) << i;
}

TEST(H5Server, ARequestThatNeverEndsIsClosedAtItsReadTimeout) {
  H5Server server;
  server.setReadTimeoutForTesting(std::chrono::milliseconds(200));
  auto port = server.start(0);
  ASSERT_TRUE(port.ok());
  RawConnection silent(port.value());
  RawConnection slow(port.value());
  slow.send("GET /mKsHotCut.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(silent.closedByServer());
  EXPECT_TRUE(slow.closedByServer());
  // The server goes on serving. A client the loaded machine holds back for the short
  // read time-out between its connect and its request is closed as rightly as the
  // others: it tries again.
  httplib::Client client(H5Server::kHost, port.value());
  auto res = client.Get(H5Server::kShortcutPath);
  for (int attempt = 1; attempt < 20 && !res; ++attempt) res = client.Get(H5Server::kShortcutPath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Connection"), "close");
}

}  // namespace
