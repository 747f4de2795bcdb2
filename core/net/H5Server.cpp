/*
 * Serves one fixed HTML page over HTTP from background threads. `start` binds a listening socket
 * and gives it to a `Loop`, whose acceptor thread holds new connections until they send something,
 * then queues them for the workers. A worker wraps the connection in a stream, lets the HTTP
 * library answer one request and closes it. One deadline, counted from the accept, covers a
 * connection's whole life, and a byte in the stop pipe ends every wait at once, so `stop` can join
 * the threads.
 */
#include "core/net/H5Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

// The server sends the same bytes whatever the query; the script reads it in the browser.
// `?%7B%22name%22%3A%22Shop%22%7D` shows "Shop", while a query that does not parse or has no text
// name leaves the heading empty.
const std::string& H5Server::shortcutPage() {
  // The options arrive as the query: URL-escaped, pretty-printed JSON. They are shown
  // with textContent, never as markup.
  static const std::string page = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="apple-mobile-web-app-capable" content="yes">
<title>Add to Home Screen</title></head>
<body>
<h1 id="name"></h1>
<p id="hint">Tap Share, then "Add to Home Screen".</p>
<script>
(function () {
  var options = {};
  try { options = JSON.parse(decodeURIComponent(location.search.slice(1))) || {}; } catch (e) {}
  var name = typeof options.name === "string" ? options.name : "";
  document.getElementById("name").textContent = name;
  if (name) document.title = name;
})();
</script>
</body></html>
)";
  return page;
}

namespace {

using Clock = std::chrono::steady_clock;

// The library's reading, routing and answering of one request.
class ShortcutHttp : public httplib::Server {
 public:
  ShortcutHttp() {
    Get(H5Server::kShortcutPath, [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(H5Server::shortcutPage(), "text/html; charset=utf-8");
    });
    set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
      res.status = 405;
      return httplib::Server::HandlerResponse::Handled;
    });
  }

  // Handles one request, with the connection marked to close after it. The workers share this
  // object, so its routes must stay as the constructor set them.
  void answer(httplib::Stream& stream) {
    bool closed = false;
    (void)process_request(stream, /*close_connection=*/true, closed, [](httplib::Request&) {});
  }
};


// One connection as the library reads and writes it: each wait ends at the
// connection's deadline, or at once when the server stops (`stopFd` turns readable).
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, int stopFd, Clock::time_point deadline) : fd_(fd), stopFd_(stopFd), deadline_(deadline) {}

  bool is_readable() const override { return pos_ < end_ || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  // Refills the buffer only when it is used up, then hands out what fits: with 10 bytes buffered,
  // a read of 4 returns 4 and leaves 6. Returns 0 when the peer has closed, -1 on an error, the
  // deadline or a stop.
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == end_) {
      ssize_t n;
      do {
        if (!wait(POLLIN)) return -1;
        n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      } while (n < 0 && (errno == EAGAIN || errno == EINTR));
      if (n <= 0) return n;
      pos_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - pos_);
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    ssize_t n;
    do {
      if (!wait(POLLOUT)) return -1;
      // May send only part and returns that count. The flags keep a full send buffer from blocking
      // past the deadline and a closed peer from raising SIGPIPE.
      n = ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && (errno == EAGAIN || errno == EINTR));
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // The time left is computed anew on each turn, so interruptions do not extend the deadline. A
  // stop wins over readiness; a hang-up or error on the connection counts as ready, and the recv
  // or send that follows reports it.
  bool wait(short events) const {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
      int r = ::poll(p, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || p[1].revents != 0) return false;
      return p[0].revents != 0;
    }
  }

  // The peer's or the own end's address, as `get` (getpeername, getsockname) gives it.
  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
  }

  int fd_;
  int stopFd_;
  Clock::time_point deadline_;
  char buffer_[4096];
  size_t pos_ = 0, end_ = 0;
};

void closeConnection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

// Takes connections on its own thread and hands those that have sent something to
// the workers.
class H5Server::Loop {
 public:
  Loop(int listenFd, std::chrono::milliseconds readTimeout) : listen_(listenFd), readTimeout_(readTimeout) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    // Threads start here in the body, once all members are initialised: `mutex_` and `cv_` are
    // declared after the threads, which use them at once.
    acceptor_ = std::thread([this] { takeConnections(); });
    for (size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { answer(); });
  }

  ~Loop() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      // Set under the lock so that a worker between its check and its sleep cannot miss the
      // wake-up.
      stopping_ = true;
    }
    (void)!::write(stop_[1], "x", 1);
    cv_.notify_all();
    // The pipe byte is never read, so it stays visible to every thread polling the pipe.
    // Descriptors are closed only after the joins, because the threads use them until then.
    acceptor_.join();
    for (auto& w : workers_) w.join();
    for (const auto& [fd, deadline] : waiting_) closeConnection(fd);
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

 private:
  struct Idle {
    int fd;
    Clock::time_point since;
  };

  void takeConnections() {
    std::deque<Idle> idle;  // oldest first
    std::vector<pollfd> fds;
    for (;;) {
      int timeout = -1;
      if (!idle.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle.front().since + readTimeout_ -
                                                                          Clock::now());
        // The count is cut to whole milliseconds, so one is added: with 0.4 ms left, a timeout of
        // 0 would make the loop spin until the time was up.
        timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, INT_MAX));
      }
      fds.assign({{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}});
      for (const Idle& c : idle) fds.push_back({c.fd, POLLIN, 0});
      int r = ::poll(fds.data(), fds.size(), timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      const Clock::time_point now = Clock::now();
      std::deque<Idle> still;
      for (size_t i = 0; i < idle.size(); ++i) {
        // `fds` holds the stop pipe, the listener, then the idle connections in order, hence i +
        // 2. A hang-up also counts; the worker's read then meets it.
        if (fds[i + 2].revents != 0) {
          handOver(idle[i]);
        } else if (now - idle[i].since >= readTimeout_) {
          closeConnection(idle[i].fd);
        } else {
          still.push_back(idle[i]);
        }
      }
      idle.swap(still);
      if (fds[1].revents == 0) continue;
      for (;;) {
        // The listener is non-blocking, so accept fails and ends this loop when no connection is
        // pending. On Linux the accepted socket does not inherit that, which is why the stream
        // passes MSG_DONTWAIT.
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        // When the list is full, the connection that has waited longest makes room for the new
        // one.
        if (idle.size() >= kMaxIdleConnections) {
          closeConnection(idle.front().fd);
          idle.pop_front();
        }
        idle.push_back({fd, now});
      }
    }
    for (const Idle& c : idle) closeConnection(c.fd);
  }

  void handOver(const Idle& c) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!stopping_ && waiting_.size() < kMaxWaiting) {
        // The deadline runs from the accept, not the handover: with a timeout of 5 s and first
        // bytes after 3 s, 2 s remain for queueing, reading and answering.
        waiting_.emplace_back(c.fd, c.since + readTimeout_);
        cv_.notify_one();
        return;
      }
    }
    closeConnection(c.fd);
  }

  void answer() {
    for (;;) {
      std::pair<int, Clock::time_point> c;
      {
        std::unique_lock<std::mutex> g(mutex_);
        cv_.wait(g, [this] { return stopping_ || !waiting_.empty(); });
        // Tested before the queue: connections still waiting at a stop are left for the destructor
        // to close.
        if (stopping_) return;
        c = waiting_.front();
        waiting_.pop_front();
      }
      ConnectionStream stream(c.first, stop_[0], c.second);
      http_.answer(stream);
      closeConnection(c.first);
    }
  }

  const int listen_;
  const std::chrono::milliseconds readTimeout_;
  int stop_[2] = {-1, -1};
  ShortcutHttp http_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;  // guards stopping_ and waiting_
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<std::pair<int, Clock::time_point>> waiting_;  // connection, its deadline
};

H5Server::H5Server() = default;

H5Server::~H5Server() { stop(); }

vor::Result<int> H5Server::start(int port) {
  std::lock_guard<std::mutex> g(mutex_);
  // A running server keeps its port, whatever `port` asks for now.
  if (loop_) return port_;
  auto failed = [&](int fd) -> vor::Result<int> {
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return vor::Error{-1, "cannot listen on " + std::string(kHost) + ":" + std::to_string(port) + ": " + why};
  };
  // Another socket on the port makes this one fail rather than share (and split) its
  // connections: no SO_REUSEPORT.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failed(fd);
  // Lets a restart bind the port while connections of the previous run are still in TIME_WAIT.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kHost, &address.sin_addr);
  if (port < 0 || port > 65535 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return failed(fd);
  }
  socklen_t len = sizeof address;
  // Port 0 lets the system choose one; this reads back which.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) return failed(fd);
  loop_ = std::make_unique<Loop>(fd, readTimeout_);
  port_ = ntohs(address.sin_port);
  return port_;
}

void H5Server::stop() {
  std::lock_guard<std::mutex> g(mutex_);
  // Waits for the loop's threads to end. They do not take this mutex, so joining them while
  // holding it cannot deadlock.
  loop_.reset();
  port_ = 0;
}

bool H5Server::isRunning() const {
  std::lock_guard<std::mutex> g(mutex_);
  return loop_ != nullptr;
}

int H5Server::port() const {
  std::lock_guard<std::mutex> g(mutex_);
  return port_;
}
