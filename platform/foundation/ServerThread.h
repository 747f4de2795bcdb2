// Runs a server's accept loop (an HTTP library server: `listen_after_bind`,
// `is_running`, `stop`) on a thread of its own, and stops it.
//
// The library's `stop` does nothing until the loop runs, and a stop that came first left
// the join waiting for ever. A loaded machine can keep a new thread from running for
// seconds, so `stop` waits for the loop to run (or to have ended on its own) without a
// limit, then stops it once.
//
// Threads: `start` and `stop` from one thread at a time; `stop` blocks until the loop
// ended (its handlers included).
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace vor {

template <class Server>
class ServerThread {
 public:
  ServerThread() = default;
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  ~ServerThread() { stop(); }

  // `server` is bound already and outlives the loop.
  void start(Server& server) {
    stop();
    server_ = &server;
    ended_ = false;
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      ended_ = true;
    });
  }

  void stop() {
    if (!thread_.joinable()) return;
    while (!ended_ && !server_->is_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!ended_) server_->stop();
    thread_.join();
    server_ = nullptr;
  }

  bool running() const { return thread_.joinable(); }

 private:
  Server* server_ = nullptr;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace vor
