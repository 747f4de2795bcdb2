// Pages calling features in the real browser: the page object's roads, who may call,
// answers reaching the frame that called (and only while it is there), the bound on
// answers owed, and answers too large for one script.
#include "core/testing/BrowserTest.h"

namespace {

using vor::media::testing::LoopbackServer;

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
  EXPECT_TRUE(LMRCallerPolicy::mayCall("file:///app/www/a.html", {"/", {}}));
  EXPECT_FALSE(LMRCallerPolicy::mayCall("file:///etc/hostname", {"/nonexistent/www", {}}));
  EXPECT_FALSE(LMRCallerPolicy::mayCall("about:blank", {"/", {}}));
  EXPECT_TRUE(LMRCallerPolicy::mayCall("about:blank", {"/", {}}, true));
  EXPECT_FALSE(LMRCallerPolicy::mayCall("http://example.com.evil/", {"/", {"example.com"}}));
  EXPECT_TRUE(LMRCallerPolicy::mayCall("https://EXAMPLE.com/x", {"/", {"example.com"}}));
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
    EXPECT_EQ(LMRCallerPolicy::mayCall(h.url, {"/", {h.host}}), h.may) << h.url << " " << h.host;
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
  // Each frame tells the page once its timer has thrown; the page's own error on hearing
  // it is the gate: by then the frame's console and exception have been sent.
  makeApp({{"consoles.html", R"(<title>consoles</title>
      <script>window.onmessage = function (e) { throw new Error('page-heard-' + e.data); };</script>
      <iframe src="child.html?plain"></iframe>
      <iframe sandbox="allow-scripts" src="child.html?sandboxed"></iframe>)"},
           {"child.html", R"(<script>
      var where = location.search.slice(1);
      console.warn('console-of-' + where);
      setTimeout(function () { throw new Error('thrown-in-' + where); }, 0);
      setTimeout(function () { parent.postMessage(where, '*'); }, 0);
      </script>)"}});
  testing::internal::CaptureStderr();
  std::string loaded = load(page("consoles.html"));
  auto heard = [&](const std::string& where) {
    for (const LMRPageError& e : t_->sink().pageErrors()) {
      if (e.text.find("page-heard-" + where) != std::string::npos) return true;
    }
    return false;
  };
  bool gated = t_->loop().runUntil([&] { return heard("plain") && heard("sandboxed"); }, kLimit);
  bool settled = eval("1").second == std::nullopt;
  t_->loop().runUntilIdle();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded, "load " + page("consoles.html"));
  ASSERT_TRUE(gated) << "the frames never told the page they had thrown";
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

// A page that is not the application's (the advertising browser's): what it throws and
// its calls of features that do not exist are said, as another's mistakes, by both roads.
TEST_F(BrowserTest, AForeignPagesErrorsAreSaidAsAnothers) {
  makeApp({{"foreign.html", R"(<title>foreign</title><script>
      quib.exec('Nope', 'peek', []);
      setTimeout(function () { throw new Error('thrown-by-foreign'); }, 0);
      </script>)"}});
  frame_->setForeignPage(true);
  ASSERT_EQ(load(page("foreign.html")), "load " + page("foreign.html"));
  auto said = [&](const std::string& what) -> std::optional<LMRPageError> {
    for (const LMRPageError& e : t_->sink().pageErrors()) {
      if (e.text.find(what) != std::string::npos) return e;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(t_->loop().runUntil([&] { return said("thrown-by-foreign") && said("\"Nope\""); }, kLimit));
  for (const char* what : {"thrown-by-foreign", "\"Nope\""}) {
    std::optional<LMRPageError> e = said(what);
    ASSERT_TRUE(e) << what;
    EXPECT_FALSE(e->ownPage) << e->text;
  }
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

}  // namespace
