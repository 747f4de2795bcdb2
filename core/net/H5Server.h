// The core's small web server for the home-screen shortcut page: "/mKsHotCut.html" on
// the loopback address only (127.0.0.1), never on another interface. The page is
// fixed; it reads the shortcut's options from its own query in the browser and shows
// them as text, so nothing a page passes is ever run or echoed by the server. Any other
// path answers 404, any other method 405.
//
// Every page on the device can reach the port, so no connection may hold the server:
// a connection that has sent nothing costs a descriptor and no thread; past
// `kMaxIdleConnections` of them the oldest is closed. Once its first bytes are in, a
// connection has `readTimeout` from its start to send its whole request; it gets one
// answer and is closed. `kWorkers` threads answer, at most `kMaxWaiting` requests wait
// for them (more are closed unanswered). Requests are read and answered by the HTTP
// library; this class only takes connections.
//
// Threads: `start` and `stop` from one thread at a time (the core calls them on the
// main thread); the server takes connections and answers on its own threads. `stop`
// ends them at once (a request being read is cut) and blocks until they end.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/Result.h"

class H5Server {
 public:
  static constexpr const char* kShortcutPath = "/mKsHotCut.html";
  static constexpr const char* kHost = "127.0.0.1";
  // 300 idle connections kept the page's own request waiting until it timed out; the
  // page's browser opens a few at most.
  static constexpr size_t kMaxIdleConnections = 32;
  static constexpr size_t kWorkers = 4;
  static constexpr size_t kMaxWaiting = 32;
  // A request of the shortcut page is a few hundred bytes, sent at once.
  static constexpr std::chrono::milliseconds kReadTimeout{5000};

  H5Server();
  ~H5Server();
  H5Server(const H5Server&) = delete;
  H5Server& operator=(const H5Server&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port); the bound port, or why not (the port
  // in use, say). Already running: the port it runs on.
  vor::Result<int> start(int port);
  void stop();
  bool isRunning() const;
  int port() const;

  // Applies to servers started afterwards.
  void setReadTimeoutForTesting(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }

  // The page's HTML.
  static const std::string& shortcutPage();

  class Loop;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<Loop> loop_;
  std::chrono::milliseconds readTimeout_ = kReadTimeout;
  int port_ = 0;
};
