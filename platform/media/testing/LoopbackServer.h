// An HTTP(S) server on 127.0.0.1 for media tests: serves fixture files (with ranges),
// records the requests it saw, and lets a test shape a response (cut it, hold it).
//
// Handlers run on the server's own threads; `requests()` may be read from any thread.
#pragma once

// Debian's cpp-httplib is a compiled library; link it (pkg-config cpp-httplib), whose
// flags also enable TLS.
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/ServerThread.h"
#include "platform/foundation/testing/HangBound.h"

namespace vor::media::testing {

class LoopbackServer {
 public:
  struct Request {
    std::string method, path;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  LoopbackServer() : server_(std::make_unique<httplib::Server>()) { init(); }
  // HTTPS with the given certificate chain and key (PEM files).
  LoopbackServer(const std::string& certPem, const std::string& keyPem)
      : server_(std::make_unique<httplib::SSLServer>(certPem.c_str(), keyPem.c_str())), tls_(true) {
    init();
  }
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return *server_; }

  // Binds 127.0.0.1 on a free port and serves on a thread. Register handlers first.
  bool start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    // The socket already listens; connections queue until the loop runs.
    loop_.start(*server_);
    return true;
  }
  void stop() { loop_.stop(); }

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }

  // Serves `file` at `path` with range support.
  void serveFile(const std::string& path, const std::string& file) {
    std::string body = readFile(file);
    server_->Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }
  // Serves every file below `dir` under `prefix` ("/hls").
  void serveDir(const std::string& prefix, const std::string& dir) {
    server_->set_mount_point(prefix, dir);
  }

  std::vector<Request> requests() const {
    std::lock_guard g(mutex_);
    return requests_;
  }
  std::vector<Request> requestsFor(const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  static std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void init() {
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard g(mutex_);
      requests_.push_back({req.method, req.path, req.headers});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_keep_alive_timeout(1);
    // A client under a sanitizer on a loaded machine can take longer than httplib's 5 s
    // between connecting and its request: with only SSL_CERT_DIR set, curl reads the
    // system's whole bundle in the middle of the handshake. The server then closed the
    // connection, and the request failed (curl naming a getpeername note, not the cut).
    server_->set_read_timeout(vor::kTestHangBound);
  }

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  vor::ServerThread<httplib::Server> loop_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// A one-shot gate a response handler waits at until the test opens it (bounded).
class Gate {
 public:
  void open() {
    std::lock_guard g(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::nanoseconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A throw-away certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost, made with the openssl command in `dir`.
struct TestCertificates {
  std::string caPem, serverCertPem, serverKeyPem;

  static TestCertificates make(const std::filesystem::path& dir) {
    TestCertificates c;
    auto p = [&](const char* n) { return (dir / n).string(); };
    std::filesystem::create_directories(dir);
    std::ofstream(p("san.ext")) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                   "basicConstraints=CA:FALSE\n";
    std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::string cmd =
        "cd '" + dir.string() + "' && "
        "openssl req -x509 " + ec + "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Vorland Test CA' "
        ">/dev/null 2>&1 && "
        "openssl req " + ec + "-keyout server.key -out server.csr -subj '/CN=localhost' "
        ">/dev/null 2>&1 && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile san.ext >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return c;
    c.caPem = p("ca.pem");
    c.serverCertPem = p("server.pem");
    c.serverKeyPem = p("server.key");
    return c;
  }
  bool ok() const { return !caPem.empty(); }
};

}  // namespace vor::media::testing
