// The XHR plugin against the curl command, side by side in one run, on a loopback HTTP
// server in a process of its own.
//
//   xhr_bench [--mb N] [--small N] [--runs R]
//
// 1. Downloads of an N MiB text body (default: 1, 16 and 128) that has escapes and
//    non-ASCII text in it (JSON-like lines: quotes, backslashes, tabs, accented letters,
//    CJK and emoji). Ours: this program in a child mode, a fresh process each run, whose
//    every event goes through the core's answer path and the program's page channel,
//    its lines written to a pipe that `cat` reads, as the program writes them to its
//    output. The child times its first download (a program's first: the buffers are
//    new), then the same download again (warm), then the core's connection alone (a
//    delegate that only counts bytes): wall time and the process's CPU time (user +
//    system) for each. Theirs: `curl -s URL`, its body written to a pipe that `cat`
//    reads; wall time, and CPU time from wait4. The runs go in pairs, ours and curl
//    (which goes first alternating); medians of R runs (default 5), and the median of
//    each pair's ratio (1.0 = as costly as curl), with the load average over the runs
//    and how many events and megabytes of lines the first download wrote (the events
//    follow the bytes' pace, so they vary from run to run).
// 2. Small-request rate: N sequential GETs of a 100-byte body (default 2000), each
//    `open:` + `send:` until finished (in this process, its lines to a pipe as well);
//    against one curl process fetching the same address N times in a row (URL globbing,
//    one connection kept open), timed as a whole process.
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/KXMethod.h"
#include "core/channel/LMRPageChannel.h"
#include "core/base/LMRPageSink.h"
#include "platform/foundation/RunLoop.h"
#include "plugins/xhr/KXXHR.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double cpuOf(const rusage& r) { return seconds(r.ru_utime) + seconds(r.ru_stime); }
double selfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpuOf(r);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The machine's load average over the last minute.
double loadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// A body of `size` bytes of JSON-like lines: every few bytes one to escape, and letters
// of two, three and four bytes in UTF-8 (none cut at the end: it is padded with ASCII).
std::string textBody(size_t size) {
  static const std::string line =
      "{\"name\": \"caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87\", \"path\": \"C:\\\\data\\\\file.txt\", "
      "\"note\": \"tab\\there\", \"mood\": \"\xf0\x9f\x98\x80\", \"n\": 12345}\n";
  std::string body;
  body.reserve(size);
  while (body.size() + line.size() <= size) body += line;
  body.append(size - body.size(), 'x');
  return body;
}

// The loopback server, forked before any thread starts: /big/<bytes> and /small. Its
// port comes back in `port`; it runs until killed.
pid_t startServer(int& port) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    httplib::Server server;
    server.set_tcp_nodelay(true);  // as curl does on its side
    std::map<size_t, std::string> bodies;
    std::mutex mutex;
    server.Get(R"(/big/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      size_t size = std::stoul(req.matches[1]);
      const std::string* body;
      {
        std::lock_guard g(mutex);
        auto it = bodies.find(size);
        if (it == bodies.end()) it = bodies.emplace(size, textBody(size)).first;
        body = &it->second;
      }
      res.set_content_provider(body->size(), "text/plain; charset=utf-8",
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min<size_t>(length, 1 << 20));
                               });
    });
    const std::string tiny(100, 'b');
    server.Get("/small", [&](const httplib::Request&, httplib::Response& res) { res.set_content(tiny, "text/plain"); });
    int p = server.bind_to_any_port("127.0.0.1");
    (void)!::write(fds[1], &p, sizeof p);
    ::close(fds[1]);
    server.listen_after_bind();
    ::_exit(0);
  }
  ::close(fds[1]);
  if (::read(fds[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(fds[0]);
  return pid;
}

// `argv` with its standard output into a pipe that `cat` empties, its standard error
// into `errPath` (the null device when empty); waits for both. Wall seconds, and the
// command's CPU seconds; how it ended when it failed.
struct Process {
  bool ok = false;
  double wall = 0, cpu = 0;
  std::string ended;
};
Process runIntoPipe(std::vector<std::string> argv, const std::string& errPath = {}) {
  Process out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int err = errPath.empty() ? -1 : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto spawn = [&](std::vector<std::string> args, int in, int outFd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, err >= 0 ? err : null, 2);
    std::vector<char*> c;
    for (auto& a : args) c.push_back(a.data());
    c.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, c[0], &fa, nullptr, c.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  };
  pid_t reader = spawn({"cat"}, fds[0], null);
  auto t0 = Clock::now();
  pid_t pid = spawn(std::move(argv), -1, fds[1]);
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  rusage r{};
  if (pid > 0 && ::wait4(pid, &status, 0, &r) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    out.ok = true;
    out.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    out.cpu = cpuOf(r);
  } else if (pid <= 0) {
    out.ended = "did not start";
  } else {
    out.ended = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                    : "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (reader > 0) ::waitpid(reader, nullptr, 0);
  ::close(null);
  if (err >= 0) ::close(err);
  return out;
}

// What a failed child wrote to its standard error, to ours.
void showErrors(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) std::fwrite(buf, 1, n, stderr);
  std::fclose(f);
}

// The program's page channel, set up as the program sets it up, writing its lines to
// `out` (a pipe).
class ChannelSink : public LMRPageSink {
 public:
  explicit ChannelSink(FILE* out)
      : out_(out),
        channel_([this](const std::string& line) {
          std::fwrite(line.data(), 1, line.size(), out_);
          std::fputc('\n', out_);
          written += line.size() + 1;
        }, [this] { std::fflush(out_); },
        // As the program writes a large answer: in its parts, never joined.
        [this](LMRPageChannel::Parts parts, bool lineEnds) {
          for (std::string_view p : parts) std::fwrite(p.data(), 1, p.size(), out_), written += p.size();
          if (!lineEnds) return;
          std::fputc('\n', out_);
          ++written;
        }) {}

  void deliverAnswer(const LMRPageAnswer& a) override {
    channel_.deliverAnswer(a);
    ++answers;
    if (!a.keepCallback) {
      last = a.message;
      done = true;
    }
  }
  void evaluateScript(const std::string&, uint64_t, const std::string&) override {}

  std::atomic<size_t> answers{0};
  std::atomic<bool> done{false};
  // The bytes of the lines written.
  std::atomic<size_t> written{0};
  vor::Json last;

 private:
  FILE* out_;
  LMRPageChannel channel_;
};

// The transport alone: the core's connection with a delegate that only counts bytes.
class CountingDelegate : public KWNetConnectionDelegate {
 public:
  void netConnection(KWNetConnection*, const KWNetResponse&) override {}
  void netConnection(KWNetConnection*, std::string_view data) override { bytes += data.size(); }
  void netConnectionFinished(KWNetConnection*) override { done = true; }
  void netConnection(KWNetConnection*, const vor::Error& e) override {
    done = failed = true;
    error = e.message;
  }
  size_t bytes = 0;
  std::string error;
  bool done = false, failed = false;
};

struct Cost {
  double wall = -1, cpu = -1;
};

Cost fetchRaw(const std::string& url, size_t expected) {
  auto connection = rt::make<KWNetConnection>();
  CountingDelegate d;
  connection->setDelegate(&d);
  connection->setReqUrl(url);
  auto t0 = Clock::now();
  double c0 = selfCpu();
  connection->start();
  vor::RunLoop::main().runUntil([&] { return d.done; }, std::chrono::seconds(120));
  Cost c{std::chrono::duration<double>(Clock::now() - t0).count(), selfCpu() - c0};
  connection->setDelegate(nullptr);
  if (d.failed || d.bytes != expected) {
    std::fprintf(stderr, "the connection alone ended wrongly: %s, %zu of %zu bytes\n",
                 d.failed ? ("failed: " + d.error).c_str() : d.done ? "finished" : "timed out", d.bytes, expected);
    return Cost{};
  }
  return c;
}

// One XHR download until its finished event; its cost, or nothing when it ended wrongly.
Cost fetch(KXXHR& xhr, ChannelSink& sink, const std::string& url, const std::string& uuid, size_t expected) {
  sink.done = false;
  auto t0 = Clock::now();
  double c0 = selfCpu();
  auto open = rt::make<KXMethod>("XHR", "open", vor::Json{uuid, "GET", url}, "bench");
  xhr.open(open.get());
  auto send = rt::make<KXMethod>("XHR", "send", vor::Json{uuid, "cb-" + uuid}, "bench");
  xhr.send(send.get());
  vor::RunLoop::main().runUntil([&] { return sink.done.load(); }, std::chrono::seconds(120));
  Cost c{std::chrono::duration<double>(Clock::now() - t0).count(), selfCpu() - c0};
  if (!sink.done || sink.last.value("revSize", size_t{0}) != expected) {
    std::fprintf(stderr, "the plugin's download ended wrongly: %s\n", sink.last.dump().c_str());
    return Cost{};
  }
  return c;
}

// The child mode: a fresh program's first download, the same again, then the connection
// alone; "wall cpu" of each to `resultPath`. Its lines go to standard output.
int childFetch(const std::string& url, size_t expected, const std::string& resultPath) {
  vor::RunLoop::main().bindToCurrentThreadForTesting();
  ChannelSink sink(stdout);
  auto xhr = rt::make<KXXHR>();
  auto reply = std::shared_ptr<LMRPageSink>(&sink, [](LMRPageSink*) {});
  xhr->setPageReply(reply);
  Cost first = fetch(*xhr, sink, url, "first", expected);
  rusage afterFirst{};
  getrusage(RUSAGE_SELF, &afterFirst);
  const size_t firstEvents = sink.answers, firstBytes = sink.written;
  Cost warm = fetch(*xhr, sink, url, "warm", expected);
  Cost raw = fetchRaw(url, expected);
  std::fflush(stdout);
  xhr = nullptr;
  (void)KWNetConnection::waitIdleForTesting(std::chrono::seconds(10));
  if (first.wall < 0 || warm.wall < 0 || raw.wall < 0) return 1;
  FILE* f = std::fopen(resultPath.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "%f %f %f %f %f %f %ld %zu %zu\n", first.wall, first.cpu, warm.wall, warm.cpu, raw.wall, raw.cpu,
               afterFirst.ru_maxrss, firstEvents, firstBytes);
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--child-fetch") return childFetch(args[1], std::stoul(args[2]), args[3]);
  std::vector<size_t> sizes = {1, 16, 128};
  size_t small = 2000;
  int runs = 5;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--mb") sizes = {std::stoul(args[i + 1])};
    if (args[i] == "--small") small = std::stoul(args[i + 1]);
    if (args[i] == "--runs") runs = std::stoi(args[i + 1]);
  }
  ::signal(SIGPIPE, SIG_IGN);
  int port = 0;
  pid_t server = startServer(port);
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  const std::string result = std::filesystem::temp_directory_path() / ("vor-xhr-bench-" + std::to_string(::getpid()));
  const std::string errors = result + ".err";
  auto finish = [&](int code) {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove(result);
    std::filesystem::remove(errors);
    return code;
  };

  // 1. Downloads.
  std::printf("downloads of text with escapes and non-ASCII letters; medians of %d runs, and the median of each"
              " run's ratio to the curl run paired with it\n",
              runs);
  for (size_t mb : sizes) {
    size_t bytes = mb << 20;
    std::string url = base + "/big/" + std::to_string(bytes);
    std::vector<double> firstWall, firstCpu, warmWall, warmCpu, rawWall, rawCpu, curlWall, curlCpu, peak, events,
        written, load;
    (void)runIntoPipe({"curl", "-s", url});  // the server makes the body once
    for (int r = 0; r < runs; ++r) {
      load.push_back(loadAverage());
      // A pair: ours and curl one after the other, which goes first alternating.
      Process curl;
      if (r % 2) curl = runIntoPipe({"curl", "-s", url});
      Process ours = runIntoPipe({self, "--child-fetch", url, std::to_string(bytes), result}, errors);
      if (r % 2 == 0) curl = runIntoPipe({"curl", "-s", url});
      std::vector<double> v(9, 0);
      FILE* f = ours.ok ? std::fopen(result.c_str(), "r") : nullptr;
      bool read = f && std::fscanf(f, "%lf %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                   &v[6], &v[7], &v[8]) == 9;
      if (f) std::fclose(f);
      if (!read) {
        std::fprintf(stderr, "the plugin's %zu MiB run %d failed (%s); its errors:\n", mb, r + 1,
                     ours.ok ? "no result" : ours.ended.c_str());
        showErrors(errors);
        return finish(1);
      }
      firstWall.push_back(v[0]), firstCpu.push_back(v[1]), warmWall.push_back(v[2]), warmCpu.push_back(v[3]);
      rawWall.push_back(v[4]), rawCpu.push_back(v[5]), peak.push_back(v[6] / 1024);
      events.push_back(v[7]), written.push_back(v[8] / 1e6);
      if (!curl.ok) {
        std::fprintf(stderr, "curl failed\n");
        return finish(1);
      }
      curlWall.push_back(curl.wall), curlCpu.push_back(curl.cpu);
    }
    double cw = median(curlWall), cc = median(curlCpu);
    // Each run's ratio to the curl run beside it, so the load of the moment falls on both.
    auto ratios = [&](const std::vector<double>& ours, const std::vector<double>& theirs) {
      std::vector<double> r;
      for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) r.push_back(theirs[i] > 0 ? ours[i] / theirs[i] : 0);
      return median(r);
    };
    auto row = [&](const char* what, const std::vector<double>& wall, const std::vector<double>& cpu) {
      std::printf("  %4zu MiB %-16s %8.3f s wall %8.3f s cpu   ratio wall %5.2f cpu %5.2f\n", mb, what, median(wall),
                  median(cpu), ratios(wall, curlWall), ratios(cpu, curlCpu));
    };
    row("plugin, first", firstWall, firstCpu);
    row("plugin, warm", warmWall, warmCpu);
    row("connection alone", rawWall, rawCpu);
    auto [loadLow, loadHigh] = std::minmax_element(load.begin(), load.end());
    std::printf("  %4zu MiB %-16s %8.3f s wall %8.3f s cpu   load average %.1f (%.1f-%.1f)\n", mb, "curl", cw, cc,
                median(load), *loadLow, *loadHigh);
    auto [fewest, most] = std::minmax_element(events.begin(), events.end());
    auto [least, largest] = std::minmax_element(written.begin(), written.end());
    std::printf("  %4zu MiB first download: %.0f events (%.0f-%.0f), %.0f MB of lines (%.0f-%.0f); the process peaked"
                " at %.0f MiB by its end\n",
                mb, median(events), *fewest, *most, median(written), *least, *largest, median(peak));
    std::fflush(stdout);
  }

  // 2. Small requests.
  vor::RunLoop::main().bindToCurrentThreadForTesting();
  FILE* lines = ::popen("cat >/dev/null", "w");
  if (!lines) return finish(1);
  auto sink = std::make_shared<ChannelSink>(lines);
  auto xhr = rt::make<KXXHR>();
  xhr->setPageReply(sink);
  std::vector<double> mineRate, theirRate;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    for (size_t i = 0; i < small; ++i) {
      if (fetch(*xhr, *sink, base + "/small", "s", 100).wall < 0) return finish(1);
    }
    mineRate.push_back(static_cast<double>(small) / std::chrono::duration<double>(Clock::now() - t0).count());
    Process curl = runIntoPipe({"curl", "-s", base + "/small?i=[1-" + std::to_string(small) + "]"});
    if (!curl.ok || curl.wall <= 0) {
      std::fprintf(stderr, "curl failed\n");
      return finish(1);
    }
    theirRate.push_back(static_cast<double>(small) / curl.wall);
  }
  double rate = median(mineRate), curlRate = median(theirRate);
  std::printf("small requests x%zu  plugin %8.0f /s   curl %8.0f /s   rate ratio %.2f (above 1: faster)   load average"
              " %.1f\n",
              small, rate, curlRate, rate / curlRate, loadAverage());
  xhr = nullptr;
  (void)KWNetConnection::waitIdleForTesting(std::chrono::seconds(10));
  ::pclose(lines);
  return finish(0);
}
