// Pages in the browser through the program: who may call features.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <set>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/foundation/ServerThread.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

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
    ASSERT_TRUE(server.waitDone(std::chrono::seconds(30))) << p.errors();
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

}  // namespace
