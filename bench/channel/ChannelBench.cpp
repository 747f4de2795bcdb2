// Lines per second and peak memory through the program's page channel (`--stdio`).
//
//   channel_bench [--lines N] [--small M] [--dir DIR] [--mode NAME] [--program PATH]
//
// Each mode feeds N generated lines (default 1 000 000) to the benchmark's build of the
// program as fast as it reads them, and again M lines (default 100 000) to show whether
// memory stays flat as the input grows. Pages run in the recording engine: the figures
// are the channel's, not a browser's start. The program runs under /usr/bin/time: wall
// time (start-up included) and maximum resident set size. Every line must be answered
// once; a run whose answer count differs is marked. `--program` runs another build of
// the benchmark's program (an earlier one, to compare).
//
// Modes:
//   refused    a call of an action the feature does not have
//   async      an asynchronous action answered on the main thread (benchmark plugin)
//   calculate  Cache "calculate": main thread, a global queue, main thread again
//   sync       a synchronous action (benchmark plugin "echo:")
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Mode {
  const char* name;
  std::string (*line)(size_t i);
};

const Mode kModes[] = {
    {"refused",
     [](size_t i) { return R"({"id":)" + std::to_string(i) + R"(,"feature":"Bench","action":"explode","args":[]})"; }},
    {"async",
     [](size_t i) {
       return R"({"id":)" + std::to_string(i) + R"(,"feature":"Bench","action":"ping","args":["c)" + std::to_string(i) +
              R"("]})";
     }},
    {"calculate",
     [](size_t i) {
       return R"({"id":)" + std::to_string(i) + R"(,"feature":"Cache","action":"calculate","args":["c)" +
              std::to_string(i) + R"("]})";
     }},
    {"sync",
     [](size_t i) {
       return R"({"id":)" + std::to_string(i) + R"(,"feature":"Bench","action":"echo","args":[)" + std::to_string(i) +
              R"(],"sync":true})";
     }},
};

std::string quote(const std::string& s) { return "'" + s + "'"; }

struct Run {
  double wall = 0;
  long peakKiB = 0;
  long answers = 0;
  bool ok = false;
};

std::string gProgram = CHANNEL_BENCH_PROGRAM;

Run runProgram(const fs::path& dir, const std::string& input) {
  Run r;
  fs::path sandbox = dir / "sandbox";
  fs::remove_all(sandbox);
  fs::path timing = dir / "time.txt";
  std::string cmd = "/usr/bin/time -f '%e %M' -o " + quote(timing) + " " + quote(gProgram) +
                    " --stdio --engine recording --app " + quote(dir / "app") + " --sandbox " + quote(sandbox) + " < " + quote(input) +
                    " 2>/dev/null | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  if (std::fscanf(p, "%ld", &r.answers) != 1) r.answers = -1;
  pclose(p);
  FILE* f = std::fopen(timing.c_str(), "r");
  if (!f) return r;
  r.ok = std::fscanf(f, "%lf %ld", &r.wall, &r.peakKiB) == 2;
  std::fclose(f);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  size_t lines = 1000000, small = 100000;
  fs::path dir = fs::temp_directory_path() / "vorland-channel-bench";
  std::string only;
  // `--smoke`: 200 lines of each mode in a folder of its own, so that CI sees the bench run.
  const bool smoke = argc == 2 && std::string(argv[1]) == "--smoke";
  if (smoke) {
    lines = 200, small = 0;
    dir = fs::temp_directory_path() / ("vorland-channel-bench-smoke-" + std::to_string(::getpid()));
  }
  bool failed = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--lines") lines = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--small") small = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--dir") dir = argv[i + 1];
    else if (a == "--mode") only = argv[i + 1];
    else if (a == "--program") gProgram = argv[i + 1];
  }
  fs::create_directories(dir / "app" / "www");
  std::ofstream(dir / "app" / "manifest.json")
      << R"({"id":"ChannelBench","name":"Channel bench","features":{"Cache":{"class":"KXCache"},)"
         R"("Bench":{"class":"ChannelBenchPlugin"}}})";
  std::ofstream(dir / "app" / "www" / "index.html") << "<html><head><title>Bench</title></head></html>";

  std::printf("%-10s %10s %12s %10s %12s %10s\n", "mode", "lines", "lines/s", "wall s", "peak MiB", "answers");
  for (const Mode& m : kModes) {
    if (!only.empty() && only != m.name) continue;
    for (size_t n : {small, lines}) {
      if (n == 0) continue;
      std::string input = dir / (std::string(m.name) + "-" + std::to_string(n) + ".jsonl");
      if (!fs::exists(input)) {
        std::ofstream out(input + ".part");
        for (size_t i = 1; i <= n; ++i) out << m.line(i) << '\n';
        out.close();
        fs::rename(input + ".part", input);
      }
      Run r = runProgram(dir, input);
      if (!r.ok) {
        std::printf("%-10s %10zu   the program failed\n", m.name, n);
        failed = true;
        continue;
      }
      std::printf("%-10s %10zu %12.0f %10.2f %12.1f %10ld%s\n", m.name, n, r.wall > 0 ? n / r.wall : 0, r.wall,
                  r.peakKiB / 1024.0, r.answers, r.answers == static_cast<long>(n) ? "" : "  (answers differ)");
      failed = failed || r.answers != static_cast<long>(n);
      std::fflush(stdout);
    }
  }
  if (smoke) fs::remove_all(dir);
  return failed ? 1 : 0;
}
