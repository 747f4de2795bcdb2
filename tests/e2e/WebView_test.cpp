// Pages in the browser through the program: who may call features.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/foundation/ServerThread.h"
#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using Json = nlohmann::ordered_json;

// Serves one page that tries every way to reach the features, then tells the server it
// is done (the prompt road is synchronous and the binding's calls travel before it, so
// by then the core has seen all of them).
class PageServer {
 public:
  PageServer() {
    server_.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<title>page</title><script>
        if (window.__quibPost) window.__quibPost('[["Cache","calculate",["raw-binding"]]]');
        try { prompt('quib:execSync', '["Cache","calculate",["raw-sync"]]'); } catch (e) {}
        if (window.quib) quib.exec('Cache', 'calculate', ['page-api']);
        fetch('/done');
      </script>)",
                      "text/html");
    });
    server_.Get("/done", [this](const httplib::Request&, httplib::Response& res) {
      done_ = true;
      res.set_content("", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    loop_.start(server_);
  }
  ~PageServer() { loop_.stop(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  bool waitDone(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done_;
  }

 private:
  httplib::Server server_;
  vor::ServerThread<httplib::Server> loop_;
  int port_ = 0;
  std::atomic<bool> done_{false};
};

TEST(WebView, OnlyPagesOfTheApplicationsHostsMayCallFeatures) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "a host the manifest names" : "another host");
    PageServer server;
    TempFolder dir;
    std::filesystem::create_directories(dir.path() + "/app/www");
    Json manifest = {{"id", "e2e"},
                     {"name", "E2E"},
                     {"launch_path", "http://" + server.host() + "/page.html"},
                     {"features", {{"Cache", {{"class", "KXCache"}}}}}};
    if (named) manifest["hosts"] = {"http://" + server.host()};
    std::ofstream(dir.path() + "/app/manifest.json") << manifest.dump();
    VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.path() + "/app", "--sandbox", dir.path() + "/sb"});
    ASSERT_TRUE(server.waitDone(kHangBound)) << p.errors();
    // A call of the channel's own, after everything the page sent.
    p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["barrier"],"await":"barrier"})");
    std::vector<std::string> lines;
    EXPECT_EQ(p.finish(&lines), 0) << p.errors();
    std::set<std::string> answered;
    for (const auto& l : lines) answered.insert(Json::parse(l).value("callback", ""));
    EXPECT_TRUE(answered.count("barrier"));
    EXPECT_EQ(answered.count("page-api"), named ? 1u : 0u);
    EXPECT_EQ(answered.count("raw-sync"), named ? 1u : 0u);
    // The binding itself is never left to a page's scripts.
    EXPECT_EQ(answered.count("raw-binding"), 0u);
    if (!named) {
      EXPECT_NE(p.errors().find("is not the application's"), std::string::npos) << p.errors();
    }
  }
}

// A page that fires many calls at once gets every answer: 5 000, then 100 000 (no bound
// on what a page holds drops an answer it owes). The page reports through a call of its
// own once all are in.
TEST(WebView, ThousandsOfCallsAtOnceAreAllAnswered) {
  TempFolder dir;
  std::filesystem::create_directories(dir.path() + "/app/www");
  Json manifest = {{"id", "e2e"}, {"name", "E2E"}, {"launch_path", "index.html"},
                   {"features", {{"Cache", {{"class", "KXCache"}}}}}};
  std::ofstream(dir.path() + "/app/manifest.json") << manifest.dump();
  std::ofstream(dir.path() + "/app/www/index.html") << R"(<title>burst</title><script>
    var refused = 0;
    quib.refused = function () { refused++; };
    function burst(n, then) {
      var got = 0;
      for (var i = 0; i < n; i++) {
        quib.exec('Cache', 'calculate', [function () {
          if (++got < n) return;
          quib.exec('Cache', 'calculate', ['burst-' + n + ':' + got + ':refused-' + refused]);
          then();
        }]);
      }
    }
    burst(5000, function () { burst(100000, function () {}); });
  </script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.path() + "/app", "--sandbox", dir.path() + "/sb"});
  // Every answer is on the channel too: counted, so a page that never reports shows how
  // far the core got. Answers coming is progress: only a stall the length of the hang
  // bound ends the wait (on a loaded machine under a sanitizer they take minutes).
  size_t answers = 0;
  std::set<std::string> reports;
  while (!reports.count("burst-100000:100000:refused-0")) {
    auto line = p.readLine(kHangBound);
    if (!line) break;
    std::string cb = Json::parse(*line).value("callback", "");
    if (cb.rfind("quib-", 0) == 0) ++answers;
    if (cb.rfind("burst-", 0) == 0) reports.insert(cb);
  }
  EXPECT_TRUE(reports.count("burst-5000:5000:refused-0")) << answers << " answers on the channel\n" << p.errors();
  EXPECT_TRUE(reports.count("burst-100000:100000:refused-0")) << answers << " answers on the channel\n" << p.errors();
  EXPECT_EQ(answers, 105000u);
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// What a web view adds to its pages, through the program: the page sets a style sheet
// and a preload script on its own web view and reloads; the page then reads the style
// and the preload's global before its own scripts run. A text shown with a base address
// gets its relative image from there.
TEST(WebView, AStyleSheetAPreloadScriptAndATextsBaseReachThePage) {
  PageApp dir({{"UI", "KXUI"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  std::filesystem::create_directories(app + "/www/sub");
  std::ofstream(app + "/www/site.css") << "p { color: rgb(1, 2, 3) }";
  std::ofstream(app + "/www/pre.js") << "var preloaded = 'before the page';";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=10x6 -frames:v 1 '" + app +
                         "/www/sub/dot.png'")
                            .c_str()),
            0);
  // Every load reports what the page saw; the first one sets the additions and reloads.
  std::ofstream(app + "/www/index.html") << R"html(<!doctype html><title>styled</title><p id=x>hi</p>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  var seen = [getComputedStyle(document.getElementById('x')).color, typeof preloaded === 'undefined' ? null : preloaded];
  report(['load'].concat(seen));
  // The reload is asked for before the core hears this load end.
  if (!window.name) {
    window.name = 'reloaded';
    quib.exec('UI', 'execMethod', ['UI', 'setCssFile', ['e2e', ['site.css']]]);
    quib.exec('UI', 'execMethod', ['UI', 'appendPreloadJsFile', ['e2e', ['pre.js']]]);
    quib.exec('UI', 'execMethod', ['UI', 'reload', ['e2e', []]]);
  } else {
    quib.exec('UI', 'execMethod', ['UI', 'loadData', ['e2e', [
      '<img src="dot.png" onload="quib.exec(\'Cache\', \'calculate\', [\'got image \' + this.naturalWidth])">',
      {baseURL: 'sub/'}]]]);
  }
</script>)html";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  auto got = [&](const std::string& head) {
    return nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind("got " + head, 0) == 0; });
  };
  Json first = got(R"(["load")");
  ASSERT_FALSE(first.is_null()) << p.errors();
  EXPECT_EQ(first["callback"], R"x(got ["load","rgb(0, 0, 0)",null])x");
  Json second = got(R"(["load")");
  ASSERT_FALSE(second.is_null()) << p.errors();
  EXPECT_EQ(second["callback"], R"x(got ["load","rgb(1, 2, 3)","before the page"])x");
  Json image = got("image");
  ASSERT_FALSE(image.is_null()) << p.errors();
  EXPECT_EQ(image["callback"], "got image 10");
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
