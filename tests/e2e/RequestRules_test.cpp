// Rules for a web view's requests, in the browser through the program: a page whose
// navigation rule refuses the address of a link it clicks stays where it is and hears
// the address, while a link no rule names is followed; a resource rule fails the
// page's matching image and script while the others load; whatever the rules say, a
// page never takes itself outside the application.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using Json = nlohmann::ordered_json;

// An application "e2e" (its main web view has that id) with the window feature and the
// pages given.
class RulesApp : public PageApp {
 public:
  explicit RulesApp(const std::map<std::string, std::string>& pages) : PageApp({{"UI", "KXUI"}}, pages) {}
};

// Reads lines until an answer for one of `callbacks` comes; null when none does.
Json answerAmong(VorlandProcess& p, const std::set<std::string>& callbacks) {
  for (int i = 0; i < 100; ++i) {
    auto line = p.readLine(kHangBound);
    if (!line) break;
    Json j = Json::parse(*line, nullptr, false);
    if (j.is_object() && callbacks.count(j.value("callback", ""))) return j;
  }
  return nullptr;
}

Json resultOf(VorlandProcess& p, int id) {
  for (int i = 0; i < 100; ++i) {
    auto line = p.readLine(kHangBound);
    if (!line) break;
    Json j = Json::parse(*line, nullptr, false);
    if (j.is_object() && j.value("id", 0) == id) return j;
  }
  return nullptr;
}

TEST(RequestRules, ARefusedNavigationLeavesThePageWhereItIsAndTellsIt) {
  RulesApp app({
      {"index.html", R"(<!doctype html><title>Rules</title>
<a id="away" href="https://blocked.invalid/page?x=1#top">away</a>
<a id="next" href="next.html">next</a>
<script>
  // Run on the main thread before execSync returns: the rule holds from here on.
  quib.execSync('UI', 'execMethod', ['UI', 'overrideUrlLoading',
      ['e2e', [[{match: 'https://blocked.invalid/*'}], 'navigation-refused']]]);
  addEventListener('load', function () { setTimeout(function () { document.getElementById('away').click(); }); });
</script>)"},
      {"next.html", R"(<!doctype html><title>Next</title><script>
  quib.exec('UI', 'execMethod', ['UI', 'canBack', ['e2e', ['next-loaded']]]);
</script>)"},
  });
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app.app(), "--sandbox", app.sandbox()});
  ASSERT_TRUE(p.started());

  Json refused = answerAmong(p, {"navigation-refused", "next-loaded"});
  ASSERT_TRUE(refused.is_object()) << p.errors();
  EXPECT_EQ(refused, Json::parse(R"({"webview":"e2e","callback":"navigation-refused","status":1,
      "message":{"url":"https://blocked.invalid/page?x=1#top"},"keepCallback":true})"));

  // The page is still there and still answers.
  p.send(R"({"id":1,"feature":"UI","action":"syncExecMethod","args":["UI","evalJSSync",["e2e",["location.pathname.split('/').pop() + ' ' + document.title"]]],"sync":true})");
  EXPECT_EQ(resultOf(p, 1), Json::parse(R"({"id":1,"result":"\"index.html Rules\""})")) << p.errors();

  // A link no rule names is followed.
  p.send(R"x({"id":2,"feature":"UI","action":"execMethod","args":["UI","evalJS",["e2e",["document.getElementById('next').click()"]]]})x");
  // (Its script's call is answered: the page was loaded.)
  Json next = answerAmong(p, {"next-loaded", "navigation-refused"});
  EXPECT_EQ(next.value("callback", ""), "next-loaded") << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

TEST(RequestRules, AResourceRuleFailsTheMatchingRequestsOfThePage) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  RulesApp app({
      // The rules reach the documents that start after them.
      {"index.html", R"(<!doctype html><title>Rules</title><script>
  quib.execSync('UI', 'execMethod', ['UI', 'overrideResourceRequest', ['e2e', [[{match: '*/blocked.*'}]]]]);
  location.href = 'resources.html';
</script>)"},
      {"resources.html", R"(<!doctype html><title>Resources</title><script>
  function report(what) { quib.exec('UI', 'execMethod', ['UI', 'canBack', ['e2e', [what]]]); }
  ['blocked.svg', 'allowed.svg'].forEach(function (src) {
    var image = new Image();
    image.onload = function () { report(src + ' loaded'); };
    image.onerror = function () { report(src + ' failed'); };
    image.src = src;
  });
  ['blocked.js', 'allowed.js'].forEach(function (src) {
    var script = document.createElement('script');
    script.onload = function () { report(src + ' loaded'); };
    script.onerror = function () { report(src + ' failed'); };
    script.src = src;
    document.head.appendChild(script);
  });
</script>)"},
      {"blocked.svg", svg},
      {"allowed.svg", svg},
      {"blocked.js", "window.ran = true;"},
      {"allowed.js", "window.ran = true;"},
  });
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app.app(), "--sandbox", app.sandbox()});
  ASSERT_TRUE(p.started());
  std::set<std::string> outcomes;
  const std::set<std::string> all = {"blocked.svg loaded", "blocked.svg failed", "allowed.svg loaded",
                                     "allowed.svg failed", "blocked.js loaded",  "blocked.js failed",
                                     "allowed.js loaded",  "allowed.js failed"};
  for (int i = 0; i < 4; ++i) {
    Json a = answerAmong(p, all);
    if (!a.is_object()) break;
    outcomes.insert(a.value("callback", ""));
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"blocked.svg failed", "allowed.svg loaded", "blocked.js failed",
                                             "allowed.js loaded"}))
      << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// A page takes itself only where it may call: a file outside www/ (the system's or the
// application's own), a host the manifest does not name, or a new window is refused, and
// nothing of what was refused reaches a script that reads the page back; a page of
// www/ is still followed.
TEST(RequestRules, APagesOwnNavigationsStayWhereItMayCall) {
  RulesApp app({
      {"index.html", "<!doctype html><title>Stay</title><p>Index</p>"},
      {"next.html", R"(<!doctype html><title>Next</title><script>
  quib.exec('UI', 'execMethod', ['UI', 'canBack', ['e2e', ['next-loaded']]]);
</script>)"},
  });
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app.app(), "--sandbox", app.sandbox()});
  ASSERT_TRUE(p.started());
  int id = 0;
  auto readBack = [&](const std::string& script) {
    Json line = {{"id", ++id}, {"feature", "UI"}, {"action", "syncExecMethod"}, {"sync", true},
                 {"args", {"UI", "evalJSSync", {"e2e", {script}}}}};
    p.send(line.dump());
    Json r = resultOf(p, id);
    return r.is_object() && r.contains("result") ? Json::parse(r["result"].get<std::string>(), nullptr, false) : Json();
  };
  const std::string shown = "location.href.split('/').pop() + '|' + document.body.innerText";
  // The start page is there once its script answers (no script: wait for its text).
  for (auto until = std::chrono::steady_clock::now() + kHangBound;
       readBack(shown) != "index.html|Index" && std::chrono::steady_clock::now() < until;) {
    p.readLine(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(readBack(shown), "index.html|Index") << p.errors();

  for (const std::string& address : {std::string("file:///etc/passwd"), "file://" + app.app() + "/manifest.json",
                                     std::string("http://127.0.0.1:9/page")}) {
    SCOPED_TRACE(address);
    Json go = {{"id", ++id}, {"feature", "UI"}, {"action", "execMethod"},
               {"args", {"UI", "evalJS", {"e2e", {"location.href = " + Json(address).dump()}}}}};
    p.send(go.dump());
    const std::string refusal = "navigation to \"" + address + "\" leaves the application";
    auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (p.errors().find(refusal) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      p.readLine(std::chrono::milliseconds(200));
    }
    EXPECT_NE(p.errors().find(refusal), std::string::npos) << p.errors();
    Json after = readBack(shown);
    EXPECT_EQ(after, "index.html|Index");
    EXPECT_EQ(after.dump().find("root:"), std::string::npos);
  }

  EXPECT_EQ(readBack("String(window.open('next.html'))"), "null");
  p.send(R"({"id":99,"feature":"UI","action":"execMethod","args":["UI","evalJS",["e2e",["location.href = 'next.html'"]]]})");
  EXPECT_TRUE(answerAmong(p, {"next-loaded"}).is_object()) << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
