// What pages keep in the browser, through the program: it stops at the pages' share of
// the disk budget, and the browser's profile folder goes with its run, also when a killed
// run left it behind (at the next start), never while its run lives.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The browser profiles in `tmp` (the programs' temporary folder).
std::set<std::string> profiles(const std::string& tmp) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(tmp)) {
    std::string name = e.path().filename().string();
    if (name.rfind("vorland-profile-", 0) == 0) out.insert(e.path().string());
  }
  return out;
}

// Whether a process still runs with `profile` as its browser profile.
bool profileInUse(const std::string& profile) {
  std::string wanted = "--user-data-dir=" + profile;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    std::string cmdline(std::istreambuf_iterator<char>(in), {});
    if (cmdline.find(wanted + '\0') != std::string::npos) return true;
  }
  return false;
}

template <typename Pred>
bool eventually(Pred pred) {
  auto end = std::chrono::steady_clock::now() + vor::kTestHangBound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// With `--disk-budget 16M` the pages' share is 1 MiB: a page putting 64 KiB blobs into
// IndexedDB is refused by the browser's quota well before it could fill the disk, and
// the program goes on.
TEST(BrowserStorage, APagesIndexedDBWritesStopAtItsShareOfTheBudget) {
  PageApp dir({{"Cache", "KXCache"}}, {{"index.html", R"(<script>
    function report(text) { quib.exec('Cache', 'calculate', [text]); }
    var open = indexedDB.open('notes', 1);
    open.onupgradeneeded = function () { open.result.createObjectStore('s'); };
    open.onerror = function () { report('done: could not open ' + open.error); };
    open.onsuccess = function () {
      var db = open.result, n = 0;
      (function next() {
        if (n === 512) return report('done: never stopped');
        var bytes = crypto.getRandomValues(new Uint8Array(65536));
        var tx = db.transaction('s', 'readwrite');
        tx.objectStore('s').put(new Blob([bytes]), n);
        tx.oncomplete = function () { n++; next(); };
        tx.onabort = function () { report('done: ' + n + ' ' + (tx.error && tx.error.name)); };
      })();
    };
  </script>)"}});
  const std::string tmp = dir.path() + "/tmp";
  fs::create_directories(tmp);
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox(), "--disk-budget",
                    "16M"},
                   {"TMPDIR=" + tmp});
  Json done = nextLine(p, [](const Json& j) { return j.value("callback", "").rfind("done: ", 0) == 0; });
  ASSERT_FALSE(done.is_null()) << p.errors();
  std::string text = done["callback"];
  int stored = 0;
  char name[64] = "";
  ASSERT_EQ(std::sscanf(text.c_str(), "done: %d %63s", &stored, name), 2) << text;
  EXPECT_STREQ(name, "QuotaExceededError");
  EXPECT_GT(stored, 0);
  EXPECT_LE(stored * 65536, 1 << 20);
  // The program goes on, and its profile goes with it.
  p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["after"],"await":"after"})");
  EXPECT_FALSE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "after"; }).is_null()) << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
  EXPECT_TRUE(profiles(tmp).empty());
}

// Three runs share a temporary folder: one lives on, one is killed and leaves its profile
// behind, and the next one to start removes that one and leaves the live run's alone.
TEST(BrowserStorage, AKilledRunsProfileGoesAtTheNextStartAndALiveRunsStays) {
  PageApp dir({{"Cache", "KXCache"}}, {{"index.html", "<script>quib.exec('Cache', 'calculate', ['ready'])</script>"}});
  const std::string tmp = dir.path() + "/tmp";
  fs::create_directories(tmp);
  auto start = [&](const std::string& sandbox) {
    auto p = std::make_unique<VorlandProcess>(
        std::vector<std::string>{"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.path() + "/" + sandbox},
        std::vector<std::string>{"TMPDIR=" + tmp});
    EXPECT_FALSE(nextLine(*p, [](const Json& j) { return j.value("callback", "") == "ready"; }).is_null()) << p->errors();
    return p;
  };
  auto live = start("live");
  std::set<std::string> before = profiles(tmp);
  ASSERT_EQ(before.size(), 1u);
  const std::string liveProfile = *before.begin();

  auto killed = start("killed");
  std::string killedProfile;
  for (const std::string& f : profiles(tmp)) {
    if (f != liveProfile) killedProfile = f;
  }
  ASSERT_FALSE(killedProfile.empty());
  killed->interrupt(SIGKILL);
  // Its browser ends with it (it reads the program's pipe); the profile stays.
  ASSERT_TRUE(eventually([&] { return !profileInUse(killedProfile); }));
  EXPECT_TRUE(fs::exists(killedProfile));

  auto next = start("next");
  EXPECT_TRUE(eventually([&] { return !fs::exists(killedProfile); }));
  EXPECT_TRUE(fs::exists(liveProfile));
  EXPECT_EQ(next->finish(), 0) << next->errors();
  EXPECT_TRUE(fs::exists(liveProfile));
  EXPECT_EQ(live->finish(), 0) << live->errors();
  EXPECT_TRUE(profiles(tmp).empty());
}

}  // namespace
