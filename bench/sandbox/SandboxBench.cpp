// The cost of one small write into the sandbox with 10 and with 100 000 files in it:
// before, each write first measured the whole sandbox against the disk budget (a walk of
// every file); now the door keeps a running total and charges the write against it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <string>

#include "core/data/KWFSUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/SandboxFolder.h"

namespace {

namespace fs = std::filesystem;

// The sandboxes made, removed when the program ends.
struct Made : std::map<int64_t, std::string> {
  ~Made() {
    std::error_code ec;
    for (const auto& [files, dir] : *this) fs::remove_all(dir, ec);
  }
};

// A sandbox holding `files` small files in folders of 1000, made once per size.
const std::string& sandboxWith(int64_t files) {
  static Made made;
  auto it = made.find(files);
  if (it != made.end()) return it->second;
  std::string dir = (fs::temp_directory_path() / ("vor-sandbox-bench-XXXXXX")).string();
  if (!::mkdtemp(dir.data())) std::abort();
  for (int64_t i = 0; i < files; ++i) {
    std::string folder = dir + "/Documents/d" + std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(folder);
    std::ofstream(folder + "/f" + std::to_string(i)) << "0123456789";
  }
  return made.emplace(files, dir).first->second;
}

void use(int64_t files) {
  if (!vor::Sandbox::setRoot(sandboxWith(files)).ok()) std::abort();
}

// The old road: the sandbox walked (KWFSUtil::folderSizeAtPath, as the budget check
// did), then the write.
void WalkThenWrite(benchmark::State& state) {
  use(state.range(0));
  auto folder = vor::SandboxFolder::open(vor::Sandbox::tmp(), true);
  std::string data(100, 'x');
  for (auto _ : state) {
    uint64_t used = KWFSUtil::folderSizeAtPath(vor::Sandbox::root());
    benchmark::DoNotOptimize(used);
    if (!folder->write("note.txt", data)) state.SkipWithError("write failed");
  }
}
BENCHMARK(WalkThenWrite)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The door: the write charged to the running total.
void DoorWrite(benchmark::State& state) {
  use(state.range(0));
  auto folder = vor::SandboxFolder::open(vor::Sandbox::tmp(), true);
  std::string data(100, 'x');
  for (auto _ : state) {
    if (!folder->write("note.txt", data)) state.SkipWithError("write failed");
  }
  state.counters["sandbox_bytes"] = static_cast<double>(vor::SandboxBudget::used());
}
BENCHMARK(DoorWrite)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The door's streaming form: one small append to an open writer.
void DoorAppend(benchmark::State& state) {
  use(state.range(0));
  auto folder = vor::SandboxFolder::open(vor::Sandbox::tmp(), true);
  std::string data(100, 'x');
  for (auto _ : state) {
    if (!folder->append("log.txt", data)) state.SkipWithError("append failed");
  }
  (void)folder->remove("log.txt");
}
BENCHMARK(DoorAppend)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
