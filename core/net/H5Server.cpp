#include "core/net/H5Server.h"

#include <httplib.h>

#include <chrono>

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

H5Server::H5Server() = default;

H5Server::~H5Server() { stop(); }

vor::Result<int> H5Server::start(int port) {
  std::lock_guard<std::mutex> g(mutex_);
  if (server_) return port_;
  auto server = std::make_unique<httplib::Server>();
  server->Get(kShortcutPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(shortcutPage(), "text/html; charset=utf-8");
  });
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    return httplib::Server::HandlerResponse::Handled;
  });
  // Without the library's SO_REUSEPORT: another socket on the port must make this
  // one fail, not share (and split) its connections.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int bound = port == 0 ? server->bind_to_any_port(kHost) : (server->bind_to_port(kHost, port) ? port : -1);
  if (bound <= 0) return vor::Error{-1, "cannot listen on " + std::string(kHost) + ":" + std::to_string(port)};
  loop_.start(*server);
  server_ = std::move(server);
  port_ = bound;
  return bound;
}

void H5Server::stop() {
  std::lock_guard<std::mutex> g(mutex_);
  if (!server_) return;
  loop_.stop();
  server_.reset();
  port_ = 0;
}

bool H5Server::isRunning() const {
  std::lock_guard<std::mutex> g(mutex_);
  return server_ != nullptr;
}

int H5Server::port() const {
  std::lock_guard<std::mutex> g(mutex_);
  return port_;
}
