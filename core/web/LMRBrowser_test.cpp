// Web views in the real browser: pages calling features, the core's scripts, who may
// call, history, a browser that dies, cookies and pictures. One browser serves the
// whole program (it starts with the first test that loads a page).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/engine/LMRAppContext.h"
#include "core/web/LMRAppWindow.h"
#include "core/web/LMRBrowser.h"
#include "core/web/LMRBrowserPage.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/channel/LMRPageChannel.h"
#include "core/base/LMRPluginResult.h"
#include "core/web/LMRWebEngine.h"
#include "core/net/QXYonCookieManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/PixelAssert.h"

namespace {

using vor::media::testing::Gate;
using vor::media::testing::LoopbackServer;

class BrowserTestPlugin : public KXPlugin {
  RT_DECLARE(BrowserTestPlugin)
  // Answers its first argument's callback with the second argument, or the callback id
  // itself when there is none (so a page can report what it saw in the id).
  void echo(KXMethod* m) {
    std::string cb = callbackIdOf(m->getArgumentAtIndex(0));
    const vor::Json* v = m->getArgumentAtIndex(1);
    toSucessCallbackWithString(cb, v && v->is_string() ? v->get<std::string>() : cb);
  }
  // As the dialogs read theirs: [_, [text, callback id]] or [_, {"text", "cb"}].
  void nested(KXMethod* m) {
    const vor::Json* v = m->getArgumentAtIndex(1);
    if (!v) return;
    const vor::Json* cb = v->is_array() && v->size() > 1 ? &(*v)[1] : v->is_object() && v->contains("cb") ? &(*v)["cb"] : nullptr;
    const vor::Json* text = v->is_array() && !v->empty() ? &(*v)[0] : v->is_object() && v->contains("text") ? &(*v)["text"] : nullptr;
    if (cb && cb->is_string() && text && text->is_string()) toSucessCallbackWithString(cb->get<std::string>(), text->get<std::string>());
  }
  rt::Ref<rt::Object> peek(KXMethod* m) {
    const vor::Json* v = m->getArgumentAtIndex(0);
    return v ? LMRPluginResult::resultWithJSON(*v) : nullptr;
  }
  // Answers its callback as a download does: kept events whose "text" grows (the unit
  // repeated each given number of times), a long string as the whole message, a message
  // of many short strings, and a last event that lets the callback go.
  void grow(KXMethod* m) {
    std::string cb = callbackIdOf(m->getArgumentAtIndex(0));
    const vor::Json* counts = m->getArgumentAtIndex(1);
    if (!counts || !counts->is_array()) return;
    std::string text;
    size_t repeated = 0;
    for (const auto& c : *counts) {
      size_t n = c.get<size_t>();
      for (; repeated < n; ++repeated) text += kGrowingUnit;
      auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, {{"n", n}, {"text", text}});
      r->setKeepCallback(true);
      toCallback(cb, r.get());
    }
    auto whole = LMRPluginResult::resultWithStatusMessageAsString(LMRCommandStatusOK, text);
    whole->setKeepCallback(true);
    toCallback(cb, whole.get());
    vor::Json many = vor::Json::array();
    for (size_t i = 0; i < 60000; ++i) many.push_back(kGrowingUnit);
    auto list = LMRPluginResult::resultWithStatusMessageAsArray(LMRCommandStatusOK, std::move(many));
    list->setKeepCallback(true);
    toCallback(cb, list.get());
    toCallback(cb, LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, {{"n", -1}}).get());
  }
  // Escapes and characters of one to four bytes, so that pieces are cut among them.
  static constexpr const char* kGrowingUnit = "ab\"c\\d\ne\u00e9\u20ac\U0001F600 ";
  // Keeps its callback for the test to answer (answerLater).
  void later(KXMethod* m) { pending.push_back(callbackIdOf(m->getArgumentAtIndex(0))); }
  void answerLater(const std::string& id) { toSucessCallbackWithString(id, "late"); }
  std::vector<std::string> pending;
};

RT_DEFINE(BrowserTestPlugin, KXPlugin, [](auto& b) {
  b.template method<&BrowserTestPlugin::echo>("echo:")
      .template method<&BrowserTestPlugin::peek>("peek:")
      .template method<&BrowserTestPlugin::nested>("nested:")
      .template method<&BrowserTestPlugin::later>("later:")
      .template method<&BrowserTestPlugin::grow>("grow:");
})

// Bounds a hang, never a speed: a browser sharing a loaded machine with dozens of
// renderers can take many seconds for what takes milliseconds alone.
constexpr auto kLimit = vor::seconds(180);

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() { LMRWebEngine::setBackend(LMRWebEngine::Backend::Browser); }
  ~BrowserTest() override { LMRWebEngine::setBackend(LMRWebEngine::Backend::Recording); }
  static void SetUpTestSuite() { ASSERT_FALSE(LMRBrowser::executable().empty()) << "scripts/setup installs the browser"; }
  static void TearDownTestSuite() { LMRBrowser::shared().shutdown(); }

  // An application whose pages folder holds `pages` (name -> HTML).
  void makeApp(const std::map<std::string, std::string>& pages, vor::Json manifest = vor::Json::object()) {
    manifest["features"] = {{"T", "BrowserTestPlugin"}};
    t_ = std::make_unique<LMRTestApplication>(manifest);
    for (const auto& [name, html] : pages) std::ofstream(t_->appDir() + "/www/" + name) << html;
    frame_ = t_->app()->mainFrame();
    for (const char* key : {LMRCoreAppFrameDidLoadNotificationKey, LMRCoreAppFrameLoadFailedNotificationKey}) {
      tokens_.push_back(vor::NotificationCenter::defaultCenter().addObserver(
          this, key, frame_.get(), [this, key](const vor::Notification& n) {
            events_.push_back(std::string(key) == LMRCoreAppFrameDidLoadNotificationKey
                                  ? "load " + frame_->currenLocationHref()
                                  : "fail " + n.userInfo.value("error", ""));
          }));
    }
  }
  void TearDown() override {
    for (auto t : tokens_) vor::NotificationCenter::defaultCenter().removeObserver(t);
    frame_ = nullptr;
    t_.reset();
  }

  std::string page(const std::string& name) { return "file://" + t_->appDir() + "/www/" + name; }
  // Loads and waits for the load's end; the event it ended with.
  std::string load(const std::string& url) {
    size_t before = events_.size();
    frame_->loadPage(url);
    return waitForEvent(before);
  }
  std::string waitForEvent(size_t before) {
    if (!t_->loop().runUntil([&] { return events_.size() > before; }, kLimit)) return "timeout";
    return events_[before];
  }
  bool answered(const std::string& callback) {
    return t_->loop().runUntil([&] { return !t_->sink().answersFor(callback).empty(); }, kLimit);
  }
  // A picture of `view` with its pages as the browser shows them.
  rt::Ref<UIImage> picture(UIView* view) {
    rt::Ref<UIImage> out;
    bool done = false;
    lmr_withPagePictures(view, [&] {
      out = vor::renderView(view, 1);
      done = true;
    });
    EXPECT_TRUE(t_->loop().runUntil([&] { return done; }, kLimit)) << "no picture came";
    return out;
  }
  // Runs `script` in the page and gives its value or error.
  std::pair<vor::Json, std::optional<std::string>> eval(const std::string& script) {
    bool done = false;
    std::pair<vor::Json, std::optional<std::string>> out;
    frame_->evaluateJavaScript(script, [&](const vor::Json& v, const std::optional<std::string>& e) {
      out = {v, e};
      done = true;
    });
    if (!t_->loop().runUntil([&] { return done; }, kLimit)) out.second = "timeout";
    return out;
  }

  std::unique_ptr<LMRTestApplication> t_;
  rt::Ref<LMRCoreAppFrame> frame_;
  std::vector<std::string> events_;
  std::vector<vor::NotificationCenter::Token> tokens_;
};

TEST_F(BrowserTest, APagesOwnScriptCallsFeaturesAndGetsTheAnswers) {
  makeApp({{"calls.html", R"(<title>calls</title><script>
    // Asynchronous: the answer comes back into the page, which reports what it got.
    quib.exec('T', 'echo', [function (status, message) {
      quib.exec('T', 'echo', ['async:' + status + ':' + message]);
    }, 'hello']);
    // Synchronous: typed values come back as values.
    var v = quib.execSync('T', 'peek', [{a: [1, 'x']}]);
    quib.exec('T', 'echo', ['sync:' + JSON.stringify(v)]);
    quib.exec('T', 'echo', ['none:' + String(quib.execSync('T', 'peek', []))]);
    // Refusals: an unknown feature throws for execSync; exec reports through quib.refused.
    try { quib.execSync('Nope', 'peek', []); } catch (e) { quib.exec('T', 'echo', ['threw:' + e.message]); }
    quib.refused = function (f, a, why) { quib.exec('T', 'echo', ['refused:' + f + ':' + a]); };
    quib.exec('T', 'nothing', []);
    quib.exec('T', 'echo', ['exec-sync-of-async:' + String(quib.execSync('T', 'echo', ['via-sync']))]);
    // A function inside an argument (a dialog's callback sits in its list) is a callback
    // too, in a list or in an object.
    quib.exec('T', 'nested', [null, ['in-list', function (s, m) { quib.exec('T', 'echo', ['nested:' + m]); }]]);
    quib.exec('T', 'nested', [null, {text: 'in-object', cb: function (s, m) { quib.exec('T', 'echo', ['nested:' + m]); }}]);
  </script>)"}});
  EXPECT_EQ(load(page("calls.html")), "load " + page("calls.html"));
  EXPECT_EQ(frame_->docTitle(), "calls");
  for (const char* cb : {"async:1:hello", "sync:{\"a\":[1,\"x\"]}", "none:undefined", "refused:T:nothing",
                         "exec-sync-of-async:undefined", "via-sync", "nested:in-list", "nested:in-object"}) {
    EXPECT_TRUE(answered(cb)) << cb;
  }
  ASSERT_TRUE(t_->loop().runUntil(
      [&] {
        for (const auto& a : t_->sink().answers()) {
          if (a.callbackId.rfind("threw:", 0) == 0) return true;
        }
        return false;
      },
      kLimit));
}

// A page call reaches the features by three roads (the channel's line, the page's batched
// `quib.exec`, its `quib.execSync` prompt); one dispatcher behind them gives each the same
// refusals and the same synchronous results.
TEST_F(BrowserTest, EveryRoadGetsTheSameRefusalsAndResults) {
  struct Case {
    const char* feature;
    const char* action;
    vor::Json args;
    const char* refusal;  // null: the call runs
    vor::Json value;      // a synchronous result, when it runs
  } cases[] = {
      {"Nope", "peek", vor::Json::array(), "feature \"Nope\" is not configured", nullptr},
      {"T", "missing", vor::Json::array(), "feature \"T\" has no action \"missing\"", nullptr},
      {"T", "respondsToSelector", vor::Json::array(), "feature \"T\" has no action \"respondsToSelector\"", nullptr},
      {"T", "peek", vor::Json::array({vor::Json{{"a", 1}}}), nullptr, vor::Json{{"a", 1}}},
      {"T", "peek:", vor::Json::array({"x"}), nullptr, "x"},
  };
  makeApp({{"roads.html", R"(<title>roads</title><script>
    function report(text) { quib.exec('T', 'echo', [text]); }
    quib.refused = function (f, a, why) { report('exec:' + f + '.' + a + ':' + why); };
    window.road = function (f, a, args) {
      quib.exec(f, a, args);
      try { report('execSync:' + f + '.' + a + ':value:' + JSON.stringify(quib.execSync(f, a, args))); }
      catch (e) { report('execSync:' + f + '.' + a + ':' + e.message); }
    };
  </script>)"}});
  ASSERT_EQ(load(page("roads.html")), "load " + page("roads.html"));
  std::vector<vor::Json> lines;
  auto channel = std::make_shared<LMRPageChannel>([&](const std::string& l) { lines.push_back(vor::Json::parse(l)); });
  // It carries the application's calls; the page's answers stay with the application's sink.
  channel->serveApplication(t_->app().get());
  int id = 0;
  for (const Case& c : cases) {
    std::string name = std::string(c.feature) + "." + c.action;
    lines.clear();
    channel->feedLine(vor::Json{{"id", ++id}, {"feature", c.feature}, {"action", c.action}, {"args", c.args}, {"sync", true}}.dump());
    t_->loop().runUntilIdle();
    ASSERT_FALSE(lines.empty()) << name;
    vor::Json expected = vor::Json{{"id", id}};
    if (c.refusal) {
      expected["error"] = c.refusal;
    } else {
      expected["result"] = c.value.dump();
    }
    EXPECT_EQ(lines.front(), expected) << name;

    t_->sink().clear();
    auto [v, e] = eval("road(" + vor::Json(c.feature).dump() + "," + vor::Json(c.action).dump() + "," + c.args.dump() + ")");
    ASSERT_FALSE(e) << *e;
    std::string sync = "execSync:" + name + ":" + (c.refusal ? c.refusal : "value:" + c.value.dump());
    EXPECT_TRUE(answered(sync)) << sync;
    if (c.refusal) {
      EXPECT_TRUE(answered("exec:" + name + ":" + c.refusal)) << name;
    }
  }
}

TEST_F(BrowserTest, TheCoresScriptsGetRealValues) {
  makeApp({{"a.html", "<title>a</title><script>var answer = 41;</script>"}});
  ASSERT_EQ(load(page("a.html")), "load " + page("a.html"));
  struct Case {
    const char* script;
    vor::Json value;
    const char* error;  // a part of the error text, or null
  } cases[] = {
      {"1+1", 2, nullptr},
      {"answer + 1", 42, nullptr},
      {"({a: [1, 'x'], b: null})", vor::Json{{"a", {1, "x"}}, {"b", nullptr}}, nullptr},
      {"'text \\u2028 \"quoted\"'", "text \u2028 \"quoted\"", nullptr},
      {"undefined", nullptr, nullptr},
      {"throw new Error('boom')", nullptr, "boom"},
      {"syntax error here", nullptr, "SyntaxError"},
  };
  for (const auto& c : cases) {
    auto [value, error] = eval(c.script);
    EXPECT_EQ(value, c.value) << c.script;
    if (c.error) {
      ASSERT_TRUE(error) << c.script;
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    } else {
      EXPECT_FALSE(error) << c.script << ": " << *error;
    }
  }
  // Every script is still echoed for automation.
  EXPECT_FALSE(t_->sink().scripts().empty());
}

TEST_F(BrowserTest, OnlyTheApplicationsPagesMayCall) {
  LoopbackServer server;
  const char* attack = R"(<title>other</title><script>
    var post = window.__quibPost;
    if (post) post('[["T","echo",["stolen-binding"]]]');
    try { prompt('quib:execSync', '["T","echo",["stolen-sync"]]'); } catch (e) {}
    if (window.quib) quib.exec('T', 'echo', ['stolen-api']);
  </script>)";
  server.server().Get("/other.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(attack, "text/html");
  });
  ASSERT_TRUE(server.start());
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "a host the manifest names" : "another host");
    makeApp({}, named ? vor::Json{{"hosts", {"http://" + host}}} : vor::Json::object());
    ASSERT_EQ(load(server.url("/other.html")), "load " + server.url("/other.html"));
    // The core's own script runs after the page's; once it has answered, every call
    // the page made has reached the core and been carried out or refused.
    ASSERT_FALSE(eval("1").second);
    t_->loop().runUntilIdle();
    for (const char* cb : {"stolen-sync", "stolen-api"}) {
      EXPECT_EQ(t_->sink().answersFor(cb).size(), named ? 1u : 0u) << cb;
    }
    // The raw binding is never left to a page's own scripts.
    EXPECT_TRUE(t_->sink().answersFor("stolen-binding").empty());
    EXPECT_EQ(eval("typeof quib").first, named ? "object" : "undefined");
    TearDown();
  }
  // The application's own file pages may, but not files outside its pages folder.
  EXPECT_TRUE(LMRBrowserPage::pageMayCall("file:///app/www/a.html", {"/", {}}));
  EXPECT_FALSE(LMRBrowserPage::pageMayCall("file:///etc/hostname", {"/nonexistent/www", {}}));
  EXPECT_FALSE(LMRBrowserPage::pageMayCall("about:blank", {"/", {}}));
  EXPECT_TRUE(LMRBrowserPage::pageMayCall("about:blank", {"/", {}}, true));
  EXPECT_FALSE(LMRBrowserPage::pageMayCall("http://example.com.evil/", {"/", {"example.com"}}));
  EXPECT_TRUE(LMRBrowserPage::pageMayCall("https://EXAMPLE.com/x", {"/", {"example.com"}}));
  // A bare host is https only; plain http must be written out.
  struct Host {
    const char* url;
    const char* host;
    bool may;
  };
  const Host hosts[] = {
      {"http://example.com/x", "example.com", false},        {"http://example.com:8080/", "example.com:8080", false},
      {"http://example.com/x", "http://example.com", true},  {"https://example.com/x", "http://example.com", false},
      {"https://example.com/", "https://example.com", true}, {"http://example.com:8080/", "http://example.com:8080", true},
  };
  for (const Host& h : hosts) {
    EXPECT_EQ(LMRBrowserPage::pageMayCall(h.url, {"/", {h.host}}), h.may) << h.url << " " << h.host;
  }
}

// Frames of one web view calling at once each get their own answers; a sandboxed frame at
// the application's address gets no page object and reaches nothing.
TEST_F(BrowserTest, AnswersGoToTheFrameThatCalled) {
  makeApp({{"frames.html", R"(<title>frames</title>
      <script>
      quib.exec('T', 'echo', [function (s, m) { quib.exec('T', 'echo', ['main-got:' + m]); }, 'for-main']);
      </script>
      <iframe src="child.html?plain"></iframe>
      <iframe sandbox="allow-scripts allow-modals" src="child.html?sandboxed"></iframe>)"},
           {"child.html", R"(<script>
      var where = location.search.slice(1);
      if (window.quib) {
        quib.exec('T', 'echo', [function (s, m) { quib.exec('T', 'echo', [where + '-got:' + m]); }, 'for-' + where]);
      } else {
        try { prompt('quib:execSync', JSON.stringify(['T', 'echo', ['raw-' + where]])); } catch (e) {}
      }
      </script>)"}});
  ASSERT_EQ(load(page("frames.html")), "load " + page("frames.html"));
  EXPECT_TRUE(answered("main-got:for-main"));
  EXPECT_TRUE(answered("plain-got:for-plain"));
  ASSERT_FALSE(eval("1").second);
  t_->loop().runUntilIdle();
  for (const auto& a : t_->sink().answers()) {
    EXPECT_EQ(a.callbackId.find("sandboxed"), std::string::npos) << a.callbackId;
    EXPECT_NE(a.callbackId, "main-got:for-plain");
    EXPECT_NE(a.callbackId, "plain-got:for-main");
  }
}

// A frame that may not call has no console of ours: its messages are dropped in the
// browser reader, while the application's own frames are heard as before.
TEST_F(BrowserTest, ConsolesOfFramesThatMayNotCallAreDropped) {
  LMRWebEngine::setPageDiagnostics(true);
  makeApp({{"consoles.html", R"(<title>consoles</title>
      <iframe src="child.html?plain"></iframe>
      <iframe sandbox="allow-scripts" src="child.html?sandboxed"></iframe>)"},
           {"child.html", R"(<script>
      var where = location.search.slice(1);
      console.warn('console-of-' + where);
      setTimeout(function () { throw new Error('thrown-in-' + where); }, 0);
      </script>)"}});
  testing::internal::CaptureStderr();
  std::string loaded = load(page("consoles.html"));
  // Each frame's timer has run, and the browser has sent its events, a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  bool settled = eval("1").second == std::nullopt;
  t_->loop().runUntilIdle();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded, "load " + page("consoles.html"));
  ASSERT_TRUE(settled);
  EXPECT_NE(err.find("console-of-plain"), std::string::npos) << err;
  EXPECT_EQ(err.find("console-of-sandboxed"), std::string::npos) << err;
  // An uncaught exception is a page error: the sink hears it (the program's says it on
  // standard error and counts it).
  std::string thrown;
  for (const LMRPageError& e : t_->sink().pageErrors()) thrown += e.text + "\n";
  EXPECT_NE(thrown.find("thrown-in-plain"), std::string::npos) << thrown;
  EXPECT_EQ(thrown.find("thrown-in-sandboxed"), std::string::npos) << thrown;
}

// An answer that arrives after its page has gone is dropped, not handed to the next page
// the web view shows.
TEST_F(BrowserTest, AnswersOfAGonePageAreDropped) {
  makeApp({{"a.html", "<title>A</title><script>quib.exec('T', 'later', [function () {"
                      " quib.exec('T', 'echo', ['a-got']); }]);</script>"},
           {"b.html", "<title>B</title><script>"
                      "quib.onanswer = function (id) { if (id.indexOf('quib-') === 0) quib.exec('T', 'echo', ['b-saw:' + id]); };"
                      "quib.exec('T', 'later', [function () { quib.exec('T', 'echo', ['b-own']); }]);</script>"}});
  auto plugin = [&] {
    auto p = t_->app()->feature()->pluginFor("T", t_->mainFrameID());
    return p ? rt::cast<BrowserTestPlugin>(p.value()) : nullptr;
  };
  ASSERT_EQ(load(page("a.html")), "load " + page("a.html"));
  ASSERT_TRUE(t_->loop().runUntil([&] { return plugin() && plugin()->pending.size() == 1; }, kLimit));
  ASSERT_EQ(load(page("b.html")), "load " + page("b.html"));
  ASSERT_TRUE(t_->loop().runUntil([&] { return plugin()->pending.size() == 2; }, kLimit));
  plugin()->answerLater(plugin()->pending[0]);
  plugin()->answerLater(plugin()->pending[1]);
  EXPECT_TRUE(answered("b-own"));
  ASSERT_FALSE(eval("1").second);
  t_->loop().runUntilIdle();
  for (const auto& a : t_->sink().answers()) {
    EXPECT_NE(a.callbackId.rfind("b-saw:", 0), 0u) << a.callbackId;
    EXPECT_NE(a.callbackId, "a-got");
  }
}

// A page's callback ids waiting for answers are bounded: a call whose ids find no room
// is refused and runs nothing, no answer already owed is dropped for it, and room comes
// back as the answers come.
TEST_F(BrowserTest, CallsBeyondTheWaitingBoundAreRefusedAndNoAnswerIsLost) {
  LMRBrowserPage::setMaxCallbackOwnersForTesting(8);
  struct Restore {
    ~Restore() { LMRBrowserPage::setMaxCallbackOwnersForTesting(0); }
  } restore;
  makeApp({{"many.html", R"(<title>many</title><script>
    var got = 0, want = 0, refused = [];
    quib.refused = function (f, a, why) { refused.push(a + ':' + why); };
    function report() { quib.exec('T', 'echo', ['got:' + got + ':refused:' + refused.join('|')]); }
    window.fire = function (n, answers) {
      want += answers;
      for (var i = 0; i < n; i++) quib.exec('T', 'later', [function (s, m) { if (++got === want) report(); }]);
      // A call with no callback takes no room.
      quib.exec('T', 'echo', ['no-callback']);
    };
    window.syncWithCallback = function () {
      try { quib.execSync('T', 'later', [function () {}]); return 'ran'; } catch (e) { return e.message; }
    };
  </script>)"}});
  auto plugin = [&] {
    auto p = t_->app()->feature()->pluginFor("T", t_->mainFrameID());
    return p ? rt::cast<BrowserTestPlugin>(p.value()) : nullptr;
  };
  ASSERT_EQ(load(page("many.html")), "load " + page("many.html"));
  ASSERT_FALSE(eval("fire(10, 8)").second);
  EXPECT_TRUE(answered("no-callback"));
  ASSERT_TRUE(t_->loop().runUntil([&] { return plugin() && plugin()->pending.size() == 8; }, kLimit));
  const std::string why = "the page has too many calls waiting for their answers; call again once some are answered";
  auto [sync, error] = eval("syncWithCallback()");
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(sync, why);
  // Every call that ran is answered into the page; then there is room again.
  for (const auto& id : plugin()->pending) plugin()->answerLater(id);
  plugin()->pending.clear();
  EXPECT_TRUE(answered("got:8:refused:later:" + why + "|later:" + why));
  ASSERT_FALSE(eval("fire(8, 8)").second);
  ASSERT_TRUE(t_->loop().runUntil([&] { return plugin()->pending.size() == 8; }, kLimit));
  for (const auto& id : plugin()->pending) plugin()->answerLater(id);
  EXPECT_TRUE(answered("got:16:refused:later:" + why + "|later:" + why));
}

// Answers too large for one script reach the page whole, and a kept callback's growing
// text is the whole text so far at every event, however it travelled. 60000 units are
// over a MiB escaped: split into pieces, then grown by one unit, then doubled.
TEST_F(BrowserTest, LargeAnswersReachThePageWhole) {
  makeApp({{"large.html", R"(<title>large</title><script>
    var unit = 'ab"c\\d\ne\u00e9\u20ac\u{1F600} ', got = [];
    quib.exec('T', 'grow', [function (status, m, keep) {
      if (typeof m === 'string') got.push(m === unit.repeat(120000) ? 'string' : 'bad string ' + m.length);
      else if (Array.isArray(m)) got.push(m.length === 60000 && m.every(function (x) { return x === unit; }) ? 'list' : 'bad list');
      else if (m.n < 0) quib.exec('T', 'echo', ['large:' + got.join(',') + ':' + keep]);
      else got.push(m.text === unit.repeat(m.n) ? m.n : 'bad ' + m.n + ' ' + m.text.length);
    }, [10, 4000, 60000, 60001, 120000]]);
  </script>)"}});
  ASSERT_EQ(load(page("large.html")), "load " + page("large.html"));
  EXPECT_TRUE(answered("large:10,4000,60000,60001,120000,string,list:false"));
}

TEST_F(BrowserTest, ReloadBackAndForward) {
  makeApp({{"a.html", "<title>A</title><script>quib.exec('T','echo',['loaded-a'])</script>"},
           {"b.html", "<title>B</title>"}});
  ASSERT_EQ(load(page("a.html")), "load " + page("a.html"));
  ASSERT_EQ(load(page("b.html")), "load " + page("b.html"));
  LMRWebEngine* engine = frame_->webEngine();
  ASSERT_TRUE(t_->loop().runUntil([&] { return engine->history().size() == 2; }, kLimit))
      << vor::Json(engine->history()).dump();
  EXPECT_TRUE(engine->canGoBack());
  EXPECT_FALSE(engine->canGoForward());

  size_t before = events_.size();
  engine->goBack();
  EXPECT_EQ(waitForEvent(before), "load " + page("a.html"));
  EXPECT_EQ(frame_->docTitle(), "A");
  ASSERT_TRUE(t_->loop().runUntil([&] { return engine->canGoForward(); }, kLimit));

  before = events_.size();
  engine->goForward();
  EXPECT_EQ(waitForEvent(before), "load " + page("b.html"));
  EXPECT_EQ(frame_->docTitle(), "B");

  before = events_.size();
  frame_->reload();
  EXPECT_EQ(waitForEvent(before), "load " + page("b.html"));
  EXPECT_EQ(engine->history().size(), 2u);
  // The page that came back ran its script again and could call.
  EXPECT_EQ(t_->sink().answersFor("loaded-a").size(), 2u);

  // A file the application may not read is never given to the browser.
  EXPECT_EQ(load("file:///etc/hostname").rfind("fail ", 0), 0u);
}

// What a web view adds to its pages: style sheets change the page shown at once and every
// later one; preload scripts run in every later main-frame document, in order, after the
// page object and before the page's own scripts; frames inside the page get neither.
TEST_F(BrowserTest, StyleSheetsAndPreloadScriptsReachThePage) {
  makeApp({{"styled.html", R"(<title>styled</title><p id=x>hi</p><iframe src="child.html"></iframe><script>
             window.order = (window.order || []).concat('page');
             window.sawPreload = typeof preloaded;
           </script>)"},
           {"child.html", R"(<p id=y>child</p><script>
             quib.exec('T', 'echo', ['child saw ' + typeof preloaded + ' ' + getComputedStyle(document.getElementById('y')).color]);
           </script>)"},
           {"site.css", "p { color: rgb(1, 2, 3) }"},
           {"pre1.js", "var preloaded = typeof quib;\nfunction preloadedFunction() { return 7; }\n"
                       "window.order = (window.order || []).concat('pre1');"},
           {"pre2.js", "window.order = (window.order || []).concat('pre2'); throw new Error('a broken preload');"}});
  ASSERT_EQ(load(page("styled.html")), "load " + page("styled.html"));
  auto value = [&](const std::string& script) {
    auto [v, e] = eval(script);
    EXPECT_FALSE(e) << script << ": " << *e;
    return v;
  };
  auto reloaded = [&] {
    size_t before = events_.size();
    frame_->reload();
    return waitForEvent(before);
  };
  const std::string color = "getComputedStyle(document.getElementById('x')).color";
  const std::string background = "getComputedStyle(document.getElementById('x')).backgroundColor";
  EXPECT_EQ(value(color), "rgb(0, 0, 0)");

  ASSERT_TRUE(frame_->setCssFile("site.css"));
  frame_->setCssText("p { background-color: rgb(4, 5, 6) }");
  ASSERT_TRUE(frame_->appendPreloadJsFile("pre1.js"));
  ASSERT_TRUE(frame_->appendPreloadJsFile("pre2.js"));
  // The page shown takes the style sheets at once; its scripts ran before the preloads.
  EXPECT_EQ(value(color), "rgb(1, 2, 3)");
  EXPECT_EQ(value(background), "rgb(4, 5, 6)");
  EXPECT_EQ(value("window.order"), vor::Json::array({"page"}));

  t_->sink().clear();
  ASSERT_EQ(reloaded(), "load " + page("styled.html"));
  EXPECT_EQ(value(color), "rgb(1, 2, 3)");
  EXPECT_EQ(value(background), "rgb(4, 5, 6)");
  // Each preload ran before the page's scripts, the page object already there; one that
  // throws stops only itself.
  EXPECT_EQ(value("window.order"), vor::Json::array({"pre1", "pre2", "page"}));
  EXPECT_EQ(value("window.sawPreload"), "string");
  EXPECT_EQ(value("preloaded"), "object");
  EXPECT_EQ(value("preloadedFunction()"), 7);
  // The frame inside the page is left alone.
  EXPECT_TRUE(answered("child saw undefined rgb(0, 0, 0)"));

  // A later change replaces what was given before, on the page shown and the next.
  frame_->setCssText("");
  ASSERT_TRUE(frame_->setPreloadJsFile("pre2.js"));
  EXPECT_EQ(value(background), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(value(color), "rgb(1, 2, 3)");
  ASSERT_EQ(reloaded(), "load " + page("styled.html"));
  EXPECT_EQ(value("window.order"), vor::Json::array({"pre2", "page"}));
  EXPECT_EQ(value("window.sawPreload"), "undefined");
  EXPECT_EQ(value(background), "rgba(0, 0, 0, 0)");
}

// A text shown at an address is that address's document without the address being
// fetched: its relative image comes from there, a reload shows the same text, and it may
// call where a page at that address may.
TEST_F(BrowserTest, ATextShownAtAnAddressResolvesThere) {
  LoopbackServer server;
  auto png = UIImagePNGRepresentation(UIImage::imageWithBitmap(vor::RGBABitmap(7, 5, {255, 0, 0, 255})).get());
  ASSERT_TRUE(png);
  std::string dot(png->begin(), png->end());
  server.server().Get("/site/dot.png", [dot](const httplib::Request&, httplib::Response& res) {
    res.set_content(dot, "image/png");
  });
  server.server().Get("/site/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>the server's own</title>", "text/html");
  });
  ASSERT_TRUE(server.start());
  makeApp({{"index.html", "<title>index</title>"}});
  std::filesystem::create_directories(t_->appDir() + "/www/sub");
  std::ofstream(t_->appDir() + "/www/sub/dot.png", std::ios::binary) << dot;
  const std::string text = R"(<title>shown</title><img src="dot.png">
      <script>if (window.quib) quib.exec('T', 'echo', ['may call at ' + location.href]);</script>)";
  struct Case {
    std::string base;
    std::string address;  // the document's
    bool mayCall;
  };
  const std::vector<Case> cases = {
      {"sub/", page("sub/"), true},
      {server.url("/site/#part"), server.url("/site/"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ASSERT_EQ(load(page("index.html")), "load " + page("index.html"));
    size_t before = events_.size();
    ASSERT_TRUE(frame_->loadData(text, "text/html", "utf-8", c.base));
    ASSERT_EQ(waitForEvent(before), "load " + c.address);
    EXPECT_EQ(frame_->docTitle(), "shown");
    EXPECT_EQ(eval("location.href").first, c.address);
    EXPECT_EQ(eval("document.images[0].naturalWidth + 'x' + document.images[0].naturalHeight").first, "7x5");
    if (c.mayCall) {
      EXPECT_TRUE(answered("may call at " + c.address));
    } else {
      // The page's calls reached the core before the core's script ran.
      t_->loop().runUntilIdle();
      EXPECT_TRUE(t_->sink().answersFor("may call at " + c.address).empty());
      EXPECT_EQ(eval("typeof quib").first, "undefined");
    }
    before = events_.size();
    frame_->reload();
    ASSERT_EQ(waitForEvent(before), "load " + c.address);
    EXPECT_EQ(frame_->docTitle(), "shown");
    // Back to the page before, and forward to the text again.
    before = events_.size();
    frame_->webEngine()->goBack();
    ASSERT_EQ(waitForEvent(before), "load " + page("index.html"));
    before = events_.size();
    frame_->webEngine()->goForward();
    ASSERT_EQ(waitForEvent(before), "load " + c.address);
    EXPECT_EQ(frame_->docTitle(), "shown");
  }
  EXPECT_TRUE(server.requestsFor("/site/").empty());
  EXPECT_FALSE(server.requestsFor("/site/dot.png").empty());
  // Plain text is shown as text.
  size_t before = events_.size();
  ASSERT_TRUE(frame_->loadData("<b>not bold</b>", "text/plain", "utf-8", "_www/sub/plain.txt"));
  ASSERT_EQ(waitForEvent(before), "load " + page("sub/plain.txt"));
  EXPECT_EQ(eval("document.body.textContent").first, "<b>not bold</b>");
}

// The document before can finish loading after the core's next load has begun (its last
// image came late): that load event is the document before's. It neither ends the next
// load nor makes that load's document request the page's own, which would leave the
// text shown at an address unserved and the address itself fetched.
TEST_F(BrowserTest, ALateLoadEventOfTheDocumentBeforeIsNotTheNextLoads) {
  makeApp({{"index.html", "<title>index</title>"}});
  std::filesystem::create_directories(t_->appDir() + "/www/sub");
  // A page of its own, so that the late event can be given between the load's start and
  // its document, where the browser gives it when the race is lost.
  auto browserPage = std::make_shared<LMRBrowserPage>(frame_->webEngine());
  browserPage->open("late", {frame_->appContext()->appInfo()->wwwPath(), {}});
  browserPage->setRequestRules({}, {});
  auto valueOf = [&](const std::string& script) {
    std::optional<vor::Json> out;
    browserPage->evaluate(script, [&](vor::Json v, std::optional<std::string> e) { out = e ? vor::Json(*e) : v; });
    EXPECT_TRUE(t_->loop().runUntil([&] { return out.has_value(); }, kLimit)) << script;
    return out.value_or(vor::Json());
  };
  auto shows = [&](const std::string& url) {
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (valueOf("location.href + ' ' + document.readyState") != url + " complete") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      t_->loop().advance(vor::seconds(0.05));
    }
    return true;
  };
  // Generations the frame's engine never started: their ends are not the frame's.
  constexpr uint64_t kFirst = 1u << 30, kNext = kFirst + 1;
  browserPage->navigate(page("index.html"), kFirst);
  ASSERT_TRUE(shows(page("index.html")));
  browserPage->loadHTML("<title>shown</title>", page("sub/"), "text/html", kNext);
  vor::Json none = vor::Json::object();
  browserPage->handleEvent("Page.loadEventFired", none);
  ASSERT_TRUE(shows(page("sub/")));
  EXPECT_EQ(valueOf("document.title"), "shown");
  browserPage->close();
}

// A load's extra headers go with its request and its redirects on the same origin, never
// to another origin, never with the page's later requests or loads; a field with CR or
// LF refuses the load.
TEST_F(BrowserTest, ALoadsHeadersGoWithItsRequestOnlyAndStayOnItsOrigin) {
  LoopbackServer server;
  for (const char* path : {"/start", "/landed", "/again", "/sub.css"}) {
    server.server().Get(path, [path](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<title>") + path + "</title><link rel=stylesheet href=/sub.css>", "text/html");
    });
  }
  // The same origin first, then another host ("localhost" is not "127.0.0.1").
  server.server().Get("/hop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/away")); });
  server.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/landed", "localhost"));
  });
  ASSERT_TRUE(server.start());
  makeApp({});
  auto trace = [&](const std::string& path) {
    std::vector<std::string> seen;
    for (const auto& r : server.requestsFor(path)) seen.push_back(r.header("X-Trace"));
    return seen;
  };
  auto loadWith = [&](const std::string& url, const vor::Json& headers) {
    size_t before = events_.size();
    frame_->loadPage(url, "", headers);
    return waitForEvent(before);
  };
  using Seen = std::vector<std::string>;

  EXPECT_EQ(loadWith(server.url("/start"), {{"X-Trace", "t1"}, {"X-Number", 5}}), "load " + server.url("/start"));
  EXPECT_EQ(trace("/start"), Seen{"t1"});
  EXPECT_EQ(server.requestsFor("/start").at(0).header("X-Number"), "");  // not text: left out
  EXPECT_FALSE(trace("/sub.css").empty());
  for (const auto& t : trace("/sub.css")) EXPECT_EQ(t, "");  // the page's own requests: none

  EXPECT_EQ(loadWith(server.url("/hop"), {{"X-Trace", "t2"}}), "load " + server.url("/landed", "localhost"));
  EXPECT_EQ(trace("/hop"), Seen{"t2"});
  EXPECT_EQ(trace("/away"), Seen{"t2"});
  EXPECT_EQ(trace("/landed"), Seen{""});

  // A later load without headers sends none.
  EXPECT_EQ(load(server.url("/again")), "load " + server.url("/again"));
  EXPECT_EQ(trace("/again"), Seen{""});

  // CR or LF in a field: the load is refused and the page stays.
  ::testing::internal::CaptureStderr();
  size_t before = events_.size();
  frame_->loadPage(server.url("/start"), "", vor::Json{{"X-Trace", "t3\r\nX-Injected: 1"}});
  EXPECT_FALSE(t_->loop().runUntil([&] { return events_.size() > before; }, vor::seconds(1)));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the header \"X-Trace\" is not a valid header field"), std::string::npos) << log;
  EXPECT_EQ(trace("/start").size(), 1u);
  EXPECT_EQ(frame_->webEngine()->pageurl(), server.url("/again"));
}

// Navigation rules decide the navigations the page starts, redirects included; the
// core's own loads pass whatever they say.
TEST_F(BrowserTest, NavigationRulesRefuseOnlyThePagesOwnNavigations) {
  LoopbackServer server;
  for (const char* path : {"/ok", "/refused/core", "/refused/page"}) {
    server.server().Get(path, [path](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<title>") + path + "</title>", "text/html");
    });
  }
  server.server().Get("/redirect", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/refused/page"));
  });
  ASSERT_TRUE(server.start());
  // The page's own navigations stay on hosts the manifest names.
  makeApp({}, {{"hosts", {"http://127.0.0.1:" + std::to_string(server.port())}}});
  std::vector<std::string> reported;
  auto token = vor::NotificationCenter::defaultCenter().addObserver(
      this, LMRCoreAppFrameOverrideUrlLoadingNotificationKey, frame_.get(),
      [&](const vor::Notification& n) { reported.push_back(n.userInfo.value("url", "")); });
  auto refusedAfter = [&](const std::string& script, size_t before) {
    EXPECT_FALSE(eval(script).second) << script;
    return t_->loop().runUntil([&] { return reported.size() > before; }, kLimit);
  };
  // Set before the page opens: it takes them when it does.
  frame_->overrideUrlLoading(vor::Json::parse(R"([{"match": "*/refused/*"}])"));

  EXPECT_EQ(load(server.url("/refused/core")), "load " + server.url("/refused/core"));
  EXPECT_EQ(load(server.url("/ok")), "load " + server.url("/ok"));
  size_t events = events_.size();
  ASSERT_TRUE(refusedAfter("location.href = '/refused/page#part'", 0));
  EXPECT_EQ(reported.back(), server.url("/refused/page#part"));
  EXPECT_EQ(eval("location.pathname").first, "/ok");
  EXPECT_EQ(events_.size(), events);  // it never started for the engine

  // A redirect to a refused address: the navigation that started fails.
  ASSERT_TRUE(refusedAfter("location.href = '/redirect'", reported.size()));
  EXPECT_EQ(reported.back(), server.url("/refused/page"));
  EXPECT_EQ(waitForEvent(events).rfind("fail ", 0), 0u);
  EXPECT_EQ(eval("location.pathname").first, "/ok");
  EXPECT_EQ(frame_->webEngine()->pageurl(), server.url("/ok"));

  // Without rules the page goes where it likes.
  frame_->overrideUrlLoading(nullptr);
  events = events_.size();
  EXPECT_FALSE(eval("location.href = '/refused/page'").second);
  EXPECT_EQ(waitForEvent(events), "load " + server.url("/refused/page"));
  EXPECT_EQ(reported.size(), 2u);
  vor::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(BrowserTest, ABrowserThatDiesFailsWhatWaitedAndTheNextLoadWorks) {
  LoopbackServer server;
  Gate gate;
  server.server().Get("/slow.html", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait(std::chrono::minutes(3));
    res.set_content("<title>slow</title>", "text/html");
  });
  ASSERT_TRUE(server.start());
  makeApp({{"a.html", "<title>a</title>"}});
  ASSERT_EQ(load(page("a.html")), "load " + page("a.html"));

  size_t before = events_.size();
  frame_->loadPage(server.url("/slow.html"));
  ASSERT_TRUE(t_->loop().runUntil([&] { return !server.requestsFor("/slow.html").empty(); }, kLimit));
  LMRBrowser::shared().killForTesting();
  std::string ended = waitForEvent(before);
  EXPECT_EQ(ended.rfind("fail ", 0), 0u) << ended;
  EXPECT_NE(ended.find("the browser ended"), std::string::npos) << ended;
  gate.open();
  // The core's scripts fail at once rather than wait for a browser that is gone.
  EXPECT_TRUE(eval("1+1").second);

  EXPECT_EQ(load(page("a.html")), "load " + page("a.html"));
  EXPECT_EQ(eval("1+1").first, 2);
}

// A page lost under its view (the browser died) is loaded again by the window's recovery,
// at its own address, and answers scripts again; a page that is fine is left alone.
TEST_F(BrowserTest, TheWindowsRecoveryLoadsALostPageAgain) {
  makeApp({{"a.html", "<title>a</title><script>window.mark = 7;</script>"}});
  ASSERT_EQ(load(page("a.html")), "load " + page("a.html"));
  LMRAppWindow* window = t_->app()->appWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->recoveryCrashWebview(), 0u);
  EXPECT_FALSE(frame_->webEngine()->isPageLost());

  LMRBrowser::shared().killForTesting();
  ASSERT_TRUE(t_->loop().runUntil([&] { return frame_->webEngine()->isPageLost(); }, kLimit));
  size_t before = events_.size();
  EXPECT_EQ(window->recoveryCrashWebview(), 1u);
  EXPECT_EQ(waitForEvent(before), "load " + page("a.html"));
  EXPECT_FALSE(frame_->webEngine()->isPageLost());
  EXPECT_EQ(eval("window.mark").first, 7);
  EXPECT_EQ(window->recoveryCrashWebview(), 0u);
}

TEST_F(BrowserTest, CookiesArePagesAndCoresAlike) {
  LoopbackServer server;
  server.server().Get("/c.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>c</title><script>document.cookie = 'fromPage=1; path=/';</script>", "text/html");
  });
  ASSERT_TRUE(server.start());
  QXYonCookieManager& jar = QXYonCookieManager::sharedManager();
  jar.deleteAllCookies();
  makeApp({});
  ASSERT_EQ(load(server.url("/c.html")), "load " + server.url("/c.html"));
  std::string url = server.url("/c.html");
  EXPECT_EQ(jar.getCookieString(url), "fromPage=1");
  jar.setCookie({"fromCore", "2", "127.0.0.1", "/"});
  EXPECT_EQ(eval("document.cookie.split('; ').sort().join(';')").first, "fromCore=2;fromPage=1");
  for (const QXYonCookie& c : jar.cookies()) jar.deleteCookie(c);
  EXPECT_EQ(eval("document.cookie").first, "");
  EXPECT_EQ(jar.getCookieString(url), "");
}

TEST_F(BrowserTest, APictureOfTheWindowShowsThePageUnderNativeViews) {
  makeApp({{"green.html", "<style>html,body{margin:0;height:100%;background:#00ff00}</style>"}});
  frame_->setFrame(UIScreen::mainScreen()->bounds());
  ASSERT_EQ(load(page("green.html")), "load " + page("green.html"));
  auto native = rt::make<UIView>(CGRect{{10, 10}, {50, 50}});
  native->setBackgroundColor(UIColor::colorWithRed(1, 0, 0, 1));
  frame_->addSubview(native.get());
  rt::Ref<UIImage> picture = this->picture(frame_.get());
  ASSERT_TRUE(picture);
  vor::TempDir dir;
  ASSERT_TRUE(vor::writePNG(picture.get(), dir.path() + "/window.png"));
  vor::RGBABitmap pixels = picture->orientedBitmap();
  EXPECT_TRUE(vor::testing::pixelNear(pixels.at(30, 30), {255, 0, 0, 255}, 2));
  EXPECT_TRUE(vor::testing::pixelNear(pixels.at(200, 400), {0, 255, 0, 255}, 2));
}

// The browser is asked for a page's picture and the main thread goes on answering page
// calls; the picture is drawn once the browser answered.
TEST_F(BrowserTest, APictureWaitsForTheBrowserWhileTheMainThreadGoesOn) {
  // The page's own thread waits in a synchronous request until the test lets it go: the
  // browser cannot answer for its pixels before.
  std::atomic<bool> holding{false};
  LoopbackServer server;
  auto gate = std::make_shared<Gate>();
  server.server().Get("/green.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<style>html,body{margin:0;height:100%;background:#00ff00}</style>", "text/html");
  });
  server.server().Get("/hold", [gate, &holding](const httplib::Request&, httplib::Response& res) {
    holding = true;
    gate->wait(std::chrono::minutes(3));
    res.set_content("go", "text/plain");
  });
  ASSERT_TRUE(server.start());
  struct Open {
    std::shared_ptr<Gate> gate;
    ~Open() { gate->open(); }
  } openAtEnd{gate};
  makeApp({});
  frame_->setFrame(UIScreen::mainScreen()->bounds());
  ASSERT_EQ(load(server.url("/green.html")), "load " + server.url("/green.html"));
  ASSERT_FALSE(eval("setTimeout(function () { var x = new XMLHttpRequest(); x.open('GET', '/hold', false); "
                    "x.send(); }, 0); 1")
                   .second);
  ASSERT_TRUE(t_->loop().runUntil([&] { return holding.load(); }, kLimit));
  rt::Ref<UIImage> shot;
  int shots = 0;
  lmr_withPagePictures(frame_.get(), [&] {
    shot = vor::renderView(frame_.get(), 1);
    ++shots;
  });
  EXPECT_EQ(shots, 0) << "the picture was taken in-line";
  // Page calls are answered while the page is held: nothing on their road waits for it.
  for (int i = 0; i < 5; ++i) {
    std::string cb = "while-" + std::to_string(i);
    ASSERT_TRUE(t_->call("T", "echo", vor::Json::array({cb})));
    EXPECT_EQ(t_->sink().answersFor(cb).size(), 1u) << cb;
  }
  t_->loop().runUntilIdle();
  EXPECT_EQ(shots, 0) << "the picture came while the page was held";
  gate->open();
  ASSERT_TRUE(t_->loop().runUntil([&] { return shots > 0; }, kLimit));
  EXPECT_EQ(shots, 1);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(vor::testing::pixelNear(shot->orientedBitmap().at(200, 400), {0, 255, 0, 255}, 2));
}

// A picture whose page goes away before the browser answers (the browser ends, the web
// view closes) comes once, without the page, and touches nothing of it; a script asked
// of the page fails with it. Neither waits for its time limit: the page is held until
// the test lets it go, and pictures are given an hour, so only the page's end can
// answer them within the test's bound.
TEST_F(BrowserTest, APictureWhosePageGoesAwayComesOnceWithoutIt) {
  struct Case {
    const char* name;
    bool killBrowser;
    const char* why;  // what the script's error says; nullptr: any error
  };
  const Case cases[] = {{"the browser ends", true, nullptr}, {"the web view closes", false, "the page was closed"}};
  constexpr size_t kCases = std::size(cases);
  LMRBrowserPage::setPictureTimeoutForTesting(std::chrono::hours(1));
  LoopbackServer server;
  std::shared_ptr<Gate> gates[kCases];
  std::atomic<bool> holding[kCases];
  for (size_t i = 0; i < kCases; ++i) {
    gates[i] = std::make_shared<Gate>();
    holding[i] = false;
    server.server().Get("/hold" + std::to_string(i), [gate = gates[i], held = &holding[i]](const httplib::Request&,
                                                                                             httplib::Response& res) {
      *held = true;
      gate->wait(std::chrono::minutes(3));
      res.set_content("go", "text/plain");
    });
  }
  server.server().Get("/green.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<style>html,body{margin:0;height:100%;background:#00ff00}</style>", "text/html");
  });
  ASSERT_TRUE(server.start());
  struct Restore {
    std::shared_ptr<Gate>* gates;
    ~Restore() {
      for (size_t i = 0; i < kCases; ++i) gates[i]->open();
      LMRBrowserPage::setPictureTimeoutForTesting(std::chrono::milliseconds(0));
    }
  } restore{gates};
  makeApp({});
  for (size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto engine = rt::make<LMRWebEngine>();
    rt::Ref<UIView> view(engine->webview());
    view->setFrame(CGRect{{0, 0}, {100, 100}});
    engine->loadURL(server.url("/green.html"));
    ASSERT_TRUE(t_->loop().runUntil([&] { return !engine->isLoading(); }, kLimit));
    bool started = false;
    engine->evaluateJavaScript("setTimeout(function () { var x = new XMLHttpRequest(); x.open('GET', '/hold" +
                                   std::to_string(i) + "', false); x.send(); }, 0); 1",
                               [&](const vor::Json&, const std::optional<std::string>&) { started = true; });
    ASSERT_TRUE(t_->loop().runUntil([&] { return started && holding[i].load(); }, kLimit));
    int shots = 0;
    rt::Ref<UIImage> shot;
    lmr_withPagePictures(view.get(), [&] {
      shot = vor::renderView(view.get(), 1);
      ++shots;
    });
    std::optional<std::optional<std::string>> scriptError;
    engine->evaluateJavaScript("1", [&](const vor::Json&, const std::optional<std::string>& error) { scriptError = error; });
    t_->loop().runUntilIdle();
    ASSERT_EQ(shots, 0) << "the picture came while the page was held";
    ASSERT_FALSE(scriptError) << "the script ran while the page was held";
    if (c.killBrowser) {
      LMRBrowser::shared().killForTesting();
    } else {
      engine = nullptr;
    }
    ASSERT_TRUE(t_->loop().runUntil([&] { return shots > 0 && scriptError; }, kLimit));
    ASSERT_TRUE(*scriptError) << "the script of a page gone has no value";
    if (c.why) {
      EXPECT_EQ(**scriptError, c.why);
    }
    // The held request ends; a late word of the browser's about the page changes nothing.
    gates[i]->open();
    t_->loop().runUntilIdle();
    EXPECT_EQ(shots, 1);
    ASSERT_TRUE(shot);
    EXPECT_FALSE(vor::testing::pixelNear(shot->orientedBitmap().at(50, 50), {0, 255, 0, 255}, 2));
  }
}

// The browser starts and the page opens while the main thread goes on; what the frame
// asks of the page meanwhile waits for it.
TEST_F(BrowserTest, AWebViewOpensWhileTheMainThreadGoesOn) {
  makeApp({{"a.html", "<title>a</title>"}});
  LMRBrowser::shared().shutdown();
  size_t before = events_.size();
  frame_->loadPage(page("a.html"));
  EXPECT_EQ(LMRBrowser::shared().runningConnection(), nullptr) << "the load waited for the browser";
  EXPECT_EQ(eval("1+1").first, 2);
  EXPECT_EQ(waitForEvent(before), "load " + page("a.html"));
  EXPECT_EQ(eval("document.title").first, "a");
}

// A browser that cannot be had fails the load that waited for it, with why; the next
// load starts one.
TEST_F(BrowserTest, AWebViewWhoseBrowserCannotStartFailsItsLoad) {
  struct Case {
    const char* browser;
    const char* why;
  };
  makeApp({{"a.html", "<title>a</title>"}});
  for (const Case& c : {Case{"/nonexistent/browser", "no browser"}, Case{"/bin/true", "the browser did not start"}}) {
    SCOPED_TRACE(c.browser);
    LMRBrowser::shared().shutdown();
    ::setenv("VORLAND_BROWSER", c.browser, 1);
    std::string ended = load(page("a.html"));
    ::unsetenv("VORLAND_BROWSER");
    EXPECT_EQ(ended.rfind("fail ", 0), 0u) << ended;
    EXPECT_NE(ended.find(c.why), std::string::npos) << ended;
    EXPECT_TRUE(eval("1+1").second);
    EXPECT_EQ(load(page("a.html")), "load " + page("a.html"));
  }
}

// A page closed before it opened leaves no target in the browser.
TEST_F(BrowserTest, APageClosedWhileItOpensLeavesNoTarget) {
  makeApp({{"a.html", "<title>a</title>"}});
  ASSERT_EQ(load(page("a.html")), "load " + page("a.html"));
  auto conn = LMRBrowser::shared().runningConnection();
  ASSERT_TRUE(conn);
  auto pages = [&] {
    auto [result, error] = conn->call("Target.getTargets", vor::Json::object());
    size_t n = 0;
    for (const auto& t : result.value("targetInfos", vor::Json::array())) n += t.value("type", "") == "page";
    return n;
  };
  size_t open = pages();
  for (int i = 0; i < 5; ++i) {
    auto p = std::make_shared<LMRBrowserPage>(nullptr);
    p->open("gone", {});
    if (i % 2) p->close();
  }
  // The last page, opened after them, is in once its script runs.
  auto last = std::make_shared<LMRBrowserPage>(nullptr);
  last->open("last", {});
  bool done = false;
  last->evaluate("1", [&](vor::Json, std::optional<std::string>) { done = true; });
  ASSERT_TRUE(t_->loop().runUntil([&] { return done; }, kLimit));
  EXPECT_TRUE(t_->loop().runUntil([&] { return pages() == open + 1; }, kLimit)) << pages() << " pages";
  last->close();
  EXPECT_TRUE(t_->loop().runUntil([&] { return pages() == open; }, kLimit)) << pages() << " pages";
}

}  // namespace
