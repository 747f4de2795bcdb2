// What pages keep in the browser, through the program: it stays in the browser's memory
// and its profile within its share of the disk budget, and the profile folder goes with
// its run, also when a killed run left it behind (at the next start), never while its run
// lives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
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

// The bytes a folder takes on the disk.
uint64_t diskBytes(const std::string& folder) {
  uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

// With `--disk-budget 8M` the browser's profile has half a MiB: a page's cacheable
// downloads (20 MiB), local storage of six origins (4 MiB each), IndexedDB (4 MiB) and
// large Blobs (192 MiB) stay in the browser's memory, and the profile within its share.
TEST(BrowserStorage, WhatPagesKeepStaysOffTheDiskAndTheProfileWithinItsShare) {
  vor::media::testing::LoopbackServer server;
  server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "public, max-age=3600");
    res.set_content(std::string(1 << 20, 'b'), "application/octet-stream");
  });
  server.server().Get("/store.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<script>try { for (var i = 0; i < 4; i++) localStorage.setItem('k' + i, 'x'.repeat(1 << 20)); "
                    "top.postMessage('stored', '*'); } catch (e) { top.postMessage('refused ' + e.name, '*'); }</script>",
                    "text/html");
  });
  ASSERT_TRUE(server.start());
  std::string frames;
  for (int i = 0; i < 6; ++i) frames += "<iframe src=\"" + server.url("/store.html", "o" + std::to_string(i) + ".localhost") + "\"></iframe>";
  PageApp dir({{"Cache", "KXCache"}}, {{"index.html", frames + R"(<script>
    function report(text) { quib.exec('Cache', 'calculate', [text]); }
    var left = 6 + 20 + 1, said = [];
    function one(what) { said.push(what); if (--left === 0) report('done: ' + said.join(',')); }
    addEventListener('message', function (e) { one(String(e.data)); });
    for (var i = 0; i < 20; i++) fetch(')" + server.url("/big") + R"(?' + i, {mode: 'no-cors'}).then(function () { one('fetched'); }, function (e) { one('fetch ' + e); });
    var blobs = []; for (var j = 0; j < 3; j++) blobs.push(new Blob([new Uint8Array(64 << 20)]));
    var open = indexedDB.open('notes', 1);
    open.onupgradeneeded = function () { open.result.createObjectStore('s'); };
    open.onerror = function () { one('idb ' + open.error); };
    open.onsuccess = function () {
      var db = open.result, n = 0;
      (function next() {
        if (n === 64) return one('idb');
        var tx = db.transaction('s', 'readwrite');
        tx.objectStore('s').put(new Blob([crypto.getRandomValues(new Uint8Array(65536))]), n);
        tx.oncomplete = function () { n++; next(); };
        tx.onabort = function () { one('idb ' + n + ' ' + (tx.error && tx.error.name)); };
      })();
    };
  </script>)"}});
  const std::string tmp = dir.path() + "/tmp";
  fs::create_directories(tmp);
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox(), "--disk-budget", "8M"},
                   {"TMPDIR=" + tmp});
  Json done = nextLine(p, [](const Json& j) { return j.value("callback", "").rfind("done: ", 0) == 0; });
  ASSERT_FALSE(done.is_null()) << p.errors();
  std::string text = done["callback"];
  EXPECT_EQ(text.find("refused"), std::string::npos) << text;
  EXPECT_NE(text.find("stored"), std::string::npos) << text;
  std::set<std::string> running = profiles(tmp);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_LE(diskBytes(*running.begin()), uint64_t{512} << 10);
  // The program goes on, and its profile goes with it.
  p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["after"],"await":"after"})");
  EXPECT_FALSE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "after"; }).is_null()) << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
  EXPECT_EQ(p.errors().find("over its share"), std::string::npos) << p.errors();
  EXPECT_TRUE(profiles(tmp).empty());
}

// Should the browser ever write past its share (here 2 MiB put into its profile while
// it runs), the run says so and ends that browser.
TEST(BrowserStorage, AProfilePastItsShareIsSaidAndItsBrowserEnded) {
  PageApp dir({{"Cache", "KXCache"}}, {{"index.html", "<script>quib.exec('Cache', 'calculate', ['ready'])</script>"}});
  const std::string tmp = dir.path() + "/tmp";
  fs::create_directories(tmp);
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox(), "--disk-budget", "8M"},
                   {"TMPDIR=" + tmp});
  ASSERT_FALSE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "ready"; }).is_null()) << p.errors();
  std::set<std::string> running = profiles(tmp);
  ASSERT_EQ(running.size(), 1u);
  std::ofstream(*running.begin() + "/filler") << std::string(2 << 20, 'f');
  ASSERT_TRUE(eventually([&] {
    p.readLine(std::chrono::milliseconds(50));
    return p.errors().find("over its share of the disk budget") != std::string::npos;
  })) << p.errors();
  EXPECT_NE(p.errors().find("vorland: the browser's profile holds "), std::string::npos) << p.errors();
  // That browser is gone, not only said to be.
  EXPECT_TRUE(eventually([&] { return !profileInUse(*running.begin()); })) << p.errors();
  p.finish();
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
