// The XHR plugin against the curl command, side by side in one run, on a loopback
// HTTP server in this process.
//
//   xhr_bench [--mb N] [--small N] [--runs R]
//
// 1. Download throughput: one GET of an N MiB text body (default: 1, 16 and 128). The plugin's
//    side is timed from `send:` to its finished event, with every event going through
//    the core's answer path and the program's page channel, whose lines are written to
//    /dev/null as the program writes them to its output; against `curl -s -o /dev/null` of the
//    same address, by curl's own transfer time (-w time_total). Median of R runs (11: a
//    small download takes a millisecond or two, and one slow wake-up moves it by half).
//    For comparison, the core's connection alone (a delegate that only counts bytes),
//    which shows what the events' whole text costs on top of the transfer. Each side runs
//    once first, not counted: the plugin's first large download also makes the buffers
//    that later ones reuse (its figure is printed as "first").
// 2. Small-request rate: N sequential GETs of a 100-byte body (default 2000), each
//    `open:` + `send:` until finished; against one curl process fetching the same
//    address N times in a row (URL globbing, one connection kept open), timed as a
//    whole process (/usr/bin/time).
// The figure asked for is the ratio plugin / curl (1.0 = as fast as curl).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/KXMethod.h"
#include "core/channel/LMRPageChannel.h"
#include "core/base/LMRPageSink.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ServerThread.h"
#include "plugins/xhr/KXXHR.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program's page channel, set up as the program sets it up, writing its lines where
// curl writes the body.
class CountingSink : public LMRPageSink {
 public:
  CountingSink()
      : out_(std::fopen("/dev/null", "w")),
        channel_([this](const std::string& line) {
          bytes += line.size() + 1;
          std::fwrite(line.data(), 1, line.size(), out_);
          std::fputc('\n', out_);
        }, [this] { std::fflush(out_); },
        // As the program writes a large answer: its keys and its text, never joined.
        [this](std::string_view head, std::string_view rest) {
          bytes += head.size() + rest.size() + 1;
          std::fwrite(head.data(), 1, head.size(), out_);
          std::fwrite(rest.data(), 1, rest.size(), out_);
          std::fputc('\n', out_);
        }) {}
  ~CountingSink() override { std::fclose(out_); }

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
  std::atomic<size_t> bytes{0};
  std::atomic<bool> done{false};
  vor::Json last;

 private:
  FILE* out_;
  LMRPageChannel channel_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wall seconds of `command` as a whole process, or a negative number on failure.
double timedCommand(const std::string& command) {
  std::string timing = std::filesystem::temp_directory_path() / "vor-xhr-bench-time.txt";
  std::string cmd = "/usr/bin/time -f '%e' -o '" + timing + "' " + command + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return -1;
  FILE* f = std::fopen(timing.c_str(), "r");
  if (!f) return -1;
  double wall = -1;
  if (std::fscanf(f, "%lf", &wall) != 1) wall = -1;
  std::fclose(f);
  return wall;
}

// curl's own time for one transfer (its -w time_total), or a negative number.
double curlTransferTime(const std::string& url) {
  std::string cmd = "curl -s -o /dev/null -w '%{time_total}' '" + url + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double t = -1;
  if (std::fscanf(p, "%lf", &t) != 1) t = -1;
  return pclose(p) == 0 ? t : -1;
}

// The transport alone: the core's connection with a delegate that only counts bytes.
class CountingDelegate : public KWNetConnectionDelegate {
 public:
  void netConnection(KWNetConnection*, const KWNetResponse&) override {}
  void netConnection(KWNetConnection*, std::string_view data) override { bytes += data.size(); }
  void netConnectionFinished(KWNetConnection*) override { done = true; }
  void netConnection(KWNetConnection*, const vor::Error&) override { done = failed = true; }
  size_t bytes = 0;
  bool done = false, failed = false;
};

double fetchRaw(const std::string& url, size_t expected) {
  auto connection = rt::make<KWNetConnection>();
  CountingDelegate d;
  connection->setDelegate(&d);
  connection->setReqUrl(url);
  auto t0 = Clock::now();
  connection->start();
  vor::RunLoop::main().runUntil([&] { return d.done; }, std::chrono::seconds(120));
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  connection->setDelegate(nullptr);
  return d.failed || d.bytes != expected ? -1 : s;
}

struct Fetch {
  double seconds = 0;
  size_t answers = 0;
  vor::Json last;
};

Fetch fetch(KXXHR& xhr, const std::shared_ptr<CountingSink>& sink, const std::string& url, const std::string& uuid) {
  sink->done = false;
  sink->answers = 0;
  auto t0 = Clock::now();
  auto open = rt::make<KXMethod>("XHR", "open", vor::Json{uuid, "GET", url}, "bench");
  xhr.open(open.get());
  auto send = rt::make<KXMethod>("XHR", "send", vor::Json{uuid, "cb-" + uuid}, "bench");
  xhr.send(send.get());
  vor::RunLoop::main().runUntil([&] { return sink->done.load(); }, std::chrono::seconds(120));
  Fetch f;
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.answers = sink->answers;
  f.last = sink->last;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {1, 16, 128};
  size_t small = 2000;
  int runs = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--mb") sizes = {std::stoul(argv[i + 1])};
    if (a == "--small") small = std::stoul(argv[i + 1]);
    if (a == "--runs") runs = std::stoi(argv[i + 1]);
  }

  std::string big;
  const std::string tiny(100, 'b');
  httplib::Server server;
  server.set_tcp_nodelay(true);  // as curl does on its side
  server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(big.size(), "text/plain", [&](size_t offset, size_t length, httplib::DataSink& sink) {
      return sink.write(big.data() + offset, std::min<size_t>(length, 1 << 20));
    });
  });
  server.Get("/small", [&](const httplib::Request&, httplib::Response& res) { res.set_content(tiny, "text/plain"); });
  int port = server.bind_to_any_port("127.0.0.1");
  vor::ServerThread<httplib::Server> serving;
  serving.start(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  vor::RunLoop::main().bindToCurrentThreadForTesting();
  auto sink = std::make_shared<CountingSink>();
  auto xhr = rt::make<KXXHR>();
  xhr->setPageReply(sink);
  // Every way out lets the requests end before the server stops.
  auto finish = [&](int code) {
    xhr = nullptr;
    (void)KWNetConnection::waitIdleForTesting(std::chrono::seconds(10));
    serving.stop();
    return code;
  };

  // 1. Throughput.
  for (size_t mb : sizes) {
    big.assign(mb << 20, 'a');
    std::vector<double> mine, theirs, raw;
    size_t events = 0;
    double first = 0;
    for (int r = -1; r < runs; ++r) {
      Fetch f = fetch(*xhr, sink, base + "/big", "big");
      if (f.last.value("revSize", size_t{0}) != big.size()) {
        std::fprintf(stderr, "the plugin's download ended wrongly: %s\n", f.last.dump().c_str());
        return finish(1);
      }
      if (r < 0) {
        first = f.seconds;
        (void)fetchRaw(base + "/big", big.size());
        (void)curlTransferTime(base + "/big");
        continue;
      }
      mine.push_back(f.seconds);
      events = f.answers;
      raw.push_back(fetchRaw(base + "/big", big.size()));
      double c = curlTransferTime(base + "/big");
      if (c < 0) {
        std::fprintf(stderr, "curl failed\n");
        return finish(1);
      }
      theirs.push_back(c);
    }
    double mbps = static_cast<double>(mb) / median(mine), curlMbps = static_cast<double>(mb) / median(theirs);
    double rawMbps = static_cast<double>(mb) / median(raw);
    std::printf("download %zu MiB    plugin %8.1f MiB/s (%zu events)    curl %8.1f MiB/s    ratio %.2f"
                "    (connection alone %8.1f MiB/s, ratio %.2f; plugin's first %8.1f MiB/s)\n",
                mb, mbps, events, curlMbps, mbps / curlMbps, rawMbps, rawMbps / curlMbps,
                static_cast<double>(mb) / first);
  }

  // 2. Small requests.
  std::vector<double> mineRate, theirRate;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    for (size_t i = 0; i < small; ++i) {
      Fetch f = fetch(*xhr, sink, base + "/small", "s");
      if (f.last.value("revSize", size_t{0}) != tiny.size()) {
        std::fprintf(stderr, "a small request ended wrongly: %s\n", f.last.dump().c_str());
        return finish(1);
      }
    }
    mineRate.push_back(static_cast<double>(small) / std::chrono::duration<double>(Clock::now() - t0).count());
    double c = timedCommand("curl -s '" + base + "/small?i=[1-" + std::to_string(small) + "]'");
    if (c <= 0) {
      std::fprintf(stderr, "curl failed (or took less than /usr/bin/time measures: use a larger --small)\n");
      return finish(1);
    }
    theirRate.push_back(static_cast<double>(small) / c);
  }
  double rate = median(mineRate), curlRate = median(theirRate);
  std::printf("small requests x%zu  plugin %8.0f /s                  curl %8.0f /s    ratio %.2f\n", small, rate,
              curlRate, rate / curlRate);

  return finish(0);
}
