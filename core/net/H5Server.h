// The core's small web server for the home-screen shortcut page: "/mKsHotCut.html" on
// the loopback address only (127.0.0.1), never on another interface. The page is
// fixed; it reads the shortcut's options from its own query in the browser and shows
// them as text, so nothing a page passes is ever run or echoed by the server. Any other
// path answers 404, any other method 405.
//
// Threads: `start` and `stop` from one thread at a time (the core calls them on the
// main thread); the server answers on its own threads. `stop` blocks until they end.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/ServerThread.h"
#include "runtime/Result.h"

namespace httplib {
class Server;
}

class H5Server {
 public:
  static constexpr const char* kShortcutPath = "/mKsHotCut.html";
  static constexpr const char* kHost = "127.0.0.1";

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

  // The page's HTML.
  static const std::string& shortcutPage();

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<httplib::Server> server_;
  vor::ServerThread<httplib::Server> loop_;
  int port_ = 0;
};
