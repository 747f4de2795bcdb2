// Page-call round trips in the browser: page script -> feature -> answer in the page.
//
// Runs the channel benchmark's program (`vorland` plus a plugin with an asynchronous
// "ping:" and a synchronous "echo:") on a generated application whose page times, with
// performance.now():
//   async      N `quib.exec` calls issued at once, until the last answer is in the page
//   sync       M `quib.execSync` calls one after another (the prompt-dialog road)
//   xhr        M synchronous XMLHttpRequests to a loopback endpoint of this driver,
//              answered at once (another synchronous road, for comparison: it carries
//              no feature work, only the road's own cost)
//   worker     M blocking calls through a dedicated worker: the page posts the call to
//              the worker and spins on a SharedArrayBuffer (the browser refuses
//              Atomics.wait on a page's main thread); the worker sends it over a
//              WebSocket to a loopback endpoint of this driver, which echoes it at once,
//              and stores the answer in the shared buffer (a road that avoids the
//              DevTools pipe; no feature work either). The browser is started through a
//              wrapper that adds the switch making SharedArrayBuffer available to pages
//              that are not cross-origin isolated (the application's file: pages cannot
//              send the headers that isolation needs).
// and reports them through a last call. The driver prints calls per second and the
// synchronous roads' median and 90th percentile.
//
//   webview_bench [--async N] [--sync M] [--program PATH] [--browser PATH]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Crypto.h"
#include "platform/foundation/Data.h"

extern char** environ;

namespace {

// Answers every HTTP/1.1 request on 127.0.0.1 with the body it got (keep-alive, no
// delayed acknowledgements). Just enough HTTP for the page's synchronous requests.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void acceptLoop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::thread([c] { serve(c); }).detach();
    }
  }
  static void serve(int c) {
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    char buf[65536];
    for (;;) {
      size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        continue;
      }
      std::string head = in.substr(0, end);
      size_t length = 0;
      for (const char* key : {"Content-Length:", "content-length:"}) {
        size_t k = head.find(key);
        if (k != std::string::npos) length = std::strtoul(head.c_str() + k + std::strlen(key), nullptr, 10);
      }
      while (in.size() < end + 4 + length) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) return (void)::close(c);
        in.append(buf, static_cast<size_t>(n));
      }
      std::string body = in.substr(end + 4, length);
      in.erase(0, end + 4 + length);
      if (size_t k = head.find("Sec-WebSocket-Key:"); k != std::string::npos) {
        size_t from = head.find_first_not_of(' ', k + 18), to = head.find("\r\n", k);
        std::string key = head.substr(from, to == std::string::npos ? std::string::npos : to - from);
        std::string accept = vor::base64Encode(vor::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
        std::string out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
        if (::write(c, out.data(), out.size()) >= 0) echoFrames(c, std::move(in));
        break;
      }
      bool preflight = head.rfind("OPTIONS", 0) == 0;
      std::string out = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
                        "Access-Control-Allow-Headers: *\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(preflight ? 0 : body.size()) + "\r\n\r\n" + (preflight ? "" : body);
      if (::write(c, out.data(), out.size()) < 0) break;
    }
    ::close(c);
  }
  // Echoes a WebSocket client's text frames (masked, unfragmented) until it closes.
  static void echoFrames(int c, std::string in) {
    char buf[65536];
    auto need = [&](size_t n) {
      while (in.size() < n) {
        ssize_t got = ::read(c, buf, sizeof buf);
        if (got <= 0) return false;
        in.append(buf, static_cast<size_t>(got));
      }
      return true;
    };
    for (;;) {
      if (!need(2)) return;
      unsigned op = static_cast<unsigned char>(in[0]) & 0x0f;
      uint64_t length = static_cast<unsigned char>(in[1]) & 0x7f;
      size_t at = 2;
      if (length >= 126) {
        size_t bytes = length == 126 ? 2 : 8;
        if (!need(2 + bytes)) return;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(in[2 + i]);
        at += bytes;
      }
      if (!need(at + 4 + length)) return;
      std::string payload = in.substr(at + 4, length);
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ in[at + i % 4]);
      in.erase(0, at + 4 + length);
      if (op == 8) return;
      if (op != 1) continue;
      std::string out(1, '\x81');
      if (payload.size() < 126) {
        out += static_cast<char>(payload.size());
      } else {
        out += static_cast<char>(126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xff);
      }
      out += payload;
      if (::write(c, out.data(), out.size()) < 0) return;
    }
  }
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string page(int asyncCalls, int syncCalls, int port) {
  return R"(<!doctype html><title>bench</title><script>
function median(a) { a.sort(function (x, y) { return x - y; }); return a[Math.floor(a.length / 2)]; }
function p90(a) { return a[Math.floor(a.length * 0.9)]; }
var N = )" + std::to_string(asyncCalls) + ", M = " + std::to_string(syncCalls) + ", PORT = " + std::to_string(port) + R"(;
var r = {};
function syncRoads() {
  var t = [], i, s, all = performance.now();
  for (i = 0; i < M; i++) { s = performance.now(); quib.execSync('Bench', 'echo', [i]); t.push(performance.now() - s); }
  r.syncMeanMs = (performance.now() - all) / M; r.syncMedianMs = median(t); r.syncP90Ms = p90(t);
  t = []; all = performance.now();
  var x = new XMLHttpRequest();
  for (i = 0; i < M; i++) {
    s = performance.now();
    x.open('POST', 'http://127.0.0.1:' + PORT + '/sync', false);
    x.setRequestHeader('Content-Type', 'text/plain');
    x.send('["Bench","echo",[' + i + ']]');
    t.push(performance.now() - s);
  }
  r.xhrMeanMs = (performance.now() - all) / M; r.xhrMedianMs = median(t); r.xhrP90Ms = p90(t);
  workerRoad(function () { quib.exec('Bench', 'ping', ['result:' + JSON.stringify(r)]); });
}
function workerRoad(done) {
  if (typeof SharedArrayBuffer !== 'function') { r.workerSkipped = 'no SharedArrayBuffer'; return done(); }
  var sab = new SharedArrayBuffer(65536), i32 = new Int32Array(sab), u8 = new Uint8Array(sab);
  var src = 'var i32, u8, ws;' +
    'onmessage = function (e) {' +
    '  if (!e.data.sab) return ws.send(e.data);' +
    '  i32 = new Int32Array(e.data.sab); u8 = new Uint8Array(e.data.sab); ws = new WebSocket(e.data.url);' +
    '  ws.onopen = function () { postMessage("open"); };' +
    '  ws.onerror = function () { postMessage("error"); };' +
    '  ws.onmessage = function (m) {' +
    '    var b = new TextEncoder().encode(m.data); u8.set(b, 8); i32[1] = b.length;' +
    '    Atomics.store(i32, 0, 1); Atomics.notify(i32, 0);' +
    '  };' +
    '};';
  var w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
  function call(text) {
    Atomics.store(i32, 0, 0);
    w.postMessage(text);
    for (var k = 0, limit = performance.now() + 5000; Atomics.load(i32, 0) === 0;) {
      if ((++k & 1023) === 0 && performance.now() > limit) throw new Error('the worker did not answer');
    }
    return new TextDecoder().decode(u8.slice(8, 8 + i32[1]));
  }
  w.onmessage = function (e) {
    if (e.data !== 'open') { r.workerSkipped = 'the WebSocket did not open'; return done(); }
    var t = [], i, s, all = performance.now();
    for (i = 0; i < M; i++) { s = performance.now(); call('["Bench","echo",[' + i + ']]'); t.push(performance.now() - s); }
    r.workerMeanMs = (performance.now() - all) / M; r.workerMedianMs = median(t); r.workerP90Ms = p90(t);
    w.terminate();
    done();
  };
  w.postMessage({ sab: sab, url: 'ws://127.0.0.1:' + PORT + '/ws' });
}
setTimeout(function () {
  var done = 0, t0 = performance.now();
  function answered() {
    if (++done < N) return;
    r.asyncMs = performance.now() - t0;
    setTimeout(syncRoads, 0);
  }
  for (var i = 0; i < N; i++) quib.exec('Bench', 'ping', [answered]);
}, 100);
</script>)";
}

}  // namespace

int main(int argc, char** argv) {
  int asyncCalls = 100000, syncCalls = 5000;
  std::string program = WEBVIEW_BENCH_PROGRAM;
  std::string browser = "/usr/lib/chromium/chromium-headless-shell";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--async") asyncCalls = std::atoi(argv[i + 1]);
    if (a == "--sync") syncCalls = std::atoi(argv[i + 1]);
    if (a == "--program") program = argv[i + 1];
    if (a == "--browser") browser = argv[i + 1];
  }
  EchoServer server;
  auto dir = std::filesystem::temp_directory_path() / ("vorland-webview-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "app/www");
  // The program starts the browser through this wrapper (the same process: exec). The
  // browser takes only the last --enable-features: the program's own are joined to it.
  auto wrapper = dir / "browser";
  std::ofstream(wrapper) << "#!/bin/sh\nfeatures=SharedArrayBuffer\nn=$#\nfor a in \"$@\"; do\n"
                            "  case \"$a\" in --enable-features=*) features=\"$features,${a#--enable-features=}\" ;;\n"
                            "    *) set -- \"$@\" \"$a\" ;; esac\ndone\nshift $n\n"
                            "exec '" << browser << "' --enable-features=\"$features\" \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  ::setenv("VORLAND_BROWSER", wrapper.c_str(), 1);
  std::ofstream(dir / "app/manifest.json")
      << R"({"id":"bench","name":"Bench","launch_path":"index.html","features":{"Bench":{"class":"ChannelBenchPlugin"}}})";
  std::ofstream(dir / "app/www/index.html") << page(asyncCalls, syncCalls, server.port());

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args = {program, "--stdio", "--engine", "browser", "--app", (dir / "app").string(),
                                   "--sandbox", (dir / "sandbox").string()};
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid;
  const bool spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, cargs.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  if (!spawned) return 1;
  ::close(in[0]);
  ::close(out[1]);

  // Answer lines stream by (every answer is also written for automation); the result
  // is the last call's callback id.
  nlohmann::json result;
  std::string buffer;
  char chunk[1 << 16];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (result.is_null() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t at = buffer.find("\"callback\":\"result:");
    if (at == std::string::npos) {
      if (buffer.size() > (1u << 20)) buffer.erase(0, buffer.size() - 4096);
      continue;
    }
    size_t start = buffer.rfind('\n', at);
    size_t end = buffer.find('\n', at);
    if (end == std::string::npos) continue;
    auto line = nlohmann::json::parse(buffer.substr(start == std::string::npos ? 0 : start + 1, end - start - 1));
    result = nlohmann::json::parse(line["callback"].get<std::string>().substr(7));
  }
  ::close(in[1]);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  if (result.is_null()) {
    std::fprintf(stderr, "webview_bench: the page reported nothing\n");
    return 1;
  }
  double asyncMs = result["asyncMs"].get<double>();
  std::printf("page-call round trips through the browser\n");
  std::printf("  async  %d calls in %.1f ms: %.0f calls/s\n", asyncCalls, asyncMs, asyncCalls / (asyncMs / 1000));
  // The page's clock is coarsened to 0.1 ms; the mean is the loop's time over its calls.
  std::printf("  sync   prompt-dialog road (quib.execSync -> echo:): median %.0f us, p90 %.0f us, mean %.0f us (%d calls)\n",
              result["syncMedianMs"].get<double>() * 1000, result["syncP90Ms"].get<double>() * 1000,
              result["syncMeanMs"].get<double>() * 1000, syncCalls);
  std::printf("  sync   XMLHttpRequest road (loopback echo, no feature): median %.0f us, p90 %.0f us, mean %.0f us (%d calls)\n",
              result["xhrMedianMs"].get<double>() * 1000, result["xhrP90Ms"].get<double>() * 1000,
              result["xhrMeanMs"].get<double>() * 1000, syncCalls);
  if (result.contains("workerMedianMs")) {
    std::printf("  sync   worker road (SharedArrayBuffer + WebSocket loopback echo, no feature): median %.0f us, p90 %.0f us, mean %.0f us (%d calls)\n",
                result["workerMedianMs"].get<double>() * 1000, result["workerP90Ms"].get<double>() * 1000,
                result["workerMeanMs"].get<double>() * 1000, syncCalls);
  } else {
    std::printf("  sync   worker road: not measured (%s)\n", result.value("workerSkipped", "?").c_str());
  }
  return 0;
}
