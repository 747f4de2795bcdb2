// Through the channel: a web view is known by the id it was created under, and "load"
// sends its headers to the address's origin only.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/foundation/ServerThread.h"
#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using Json = nlohmann::ordered_json;

// The channel's answer to line `id` (other lines skipped).
Json resultFor(VorlandProcess& p, int id) {
  // Lines read while looking for `id` are consumed, so answers must be asked for in the order they
  // arrive. The count bounds a chatty program, and each read has its own time limit.
  for (int i = 0; i < 400; ++i) {
    auto line = p.readLine();
    if (!line) break;
    // With exceptions off, a line that is not JSON parses to a discarded value, which is no object
    // and is skipped like any other line.
    Json j = Json::parse(*line, nullptr, false);
    if (j.is_object() && j.value("id", -1) == id) return j;
  }
  ADD_FAILURE() << "no answer to line " << id;
  return Json();
}

TEST(WindowIds, AHideControlWebViewIsLeftOutAndFoundByItsId) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"UI","action":"execMethod","args":["UI","NWindow",["HideControlX1",["second.html"]]]})");
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","NWindow",["W1",["second.html",{"top":"0px"}]]]})");
  // The creations are asynchronous and a synchronous call may pass them: ask until W1
  // is there.
  std::vector<std::string> ids;
  // Each round asks under a fresh id, 100 to 199, clear of the ids 1, 2, 4 and 5 used elsewhere in
  // the test, so an answer can't be taken for another round's.
  for (int round = 0; round < 100; ++round) {
    int id = 100 + round;
    p.send(R"({"id":)" + std::to_string(id) +
           R"(,"feature":"UI","action":"syncExecMethod","args":["UI","enumWindow",[]],"sync":true})");
    // The result is itself JSON text inside a string, hence the second parse. An answer without a
    // result becomes null, which iterates as an empty list and leads to another round.
    Json list = Json::parse(resultFor(p, id).value("result", "null"));
    ids.clear();
    for (const auto& e : list) ids.push_back(e.value("uuid", ""));
    if (std::find(ids.begin(), ids.end(), "W1") != ids.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // HideControlX1 was asked for before W1, and the lookup by id below shows that it does exist, so
  // its absence here means it is left out of the list.
  EXPECT_EQ(ids, (std::vector<std::string>{"VorlandDefault", "W1"}));
  p.send(R"({"id":4,"feature":"UI","action":"syncExecMethod","args":["UI","currentWebview",["HideControlX1"]],"sync":true})");
  EXPECT_EQ(Json::parse(resultFor(p, 4).value("result", "null")).value("uuid", ""), "HideControlX1");
  p.send(R"({"id":5,"feature":"UI","action":"NViewsyncExecMethod","args":[null,null,"JSWindow_findViewById:",[null,["W1"]]],"sync":true})");
  EXPECT_EQ(Json::parse(resultFor(p, 5).value("result", "null")),
            Json::parse(R"({"identity":"NWindow","uuid":"W1","option":{"top":"0px"}})"));
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

TEST(WindowIds, LoadSendsItsHeadersAndNotAfterARedirectToAnotherHost) {
  httplib::Server server;
  std::mutex m;
  std::map<std::string, std::string> seen;  // path -> X-Trace
  int port = 0;
  // Runs before the routes and returns Unhandled so that they still answer. A request without the
  // header is recorded as an empty string, so a path's presence in the map means it was requested.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard g(m);
    seen[req.path] = req.get_header_value("X-Trace");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("<title>p</title>", "text/html"); });
  server.Get("/hop", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(port) + "/page");
  });
  port = server.bind_to_any_port("127.0.0.1");
  vor::ServerThread<httplib::Server> serving;
  serving.start(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (const char* engine : {"recording", "browser"}) {
    SCOPED_TRACE(engine);
    {
      // Without this, the first engine's "/page" would end the second engine's wait at once.
      std::lock_guard g(m);
      seen.clear();
    }
    TempFolder sb;
    VorlandProcess p({"--stdio", "--sandbox", sb.path(), "--engine", engine});
    ASSERT_TRUE(p.started());
    p.send(R"({"id":1,"feature":"UI","action":"execMethod","args":["UI","NWindow",["W1",[]]]})");
    p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","load",["W1",[")" + base +
           R"(/hop",null,{"X-Trace":"t1"}]]]})");
    // The requests are awaited before `finish` closes the program's input. A timeout only leaves
    // the loop, and the assertions below then report the missing path.
    auto until = std::chrono::steady_clock::now() + kHangBound;
    for (;;) {
      {
        std::lock_guard g(m);
        if (seen.count("/page")) break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::map<std::string, std::string> got;
    {
      std::lock_guard g(m);
      got = seen;
    }
    EXPECT_EQ(p.finish(), 0) << p.errors();
    ASSERT_TRUE(got.count("/hop")) << p.errors();
    EXPECT_EQ(got["/hop"], "t1");
    // Checked first because `got["/page"]` would insert an empty string for a missing path and so
    // pass the next check.
    ASSERT_TRUE(got.count("/page")) << p.errors();
    EXPECT_EQ(got["/page"], "");
  }
  serving.stop();
}

}  // namespace
