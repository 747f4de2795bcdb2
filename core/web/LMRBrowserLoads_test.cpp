// Loads in the real browser: history, what the frame adds to its documents, texts shown
// at an address, load events, a load's headers, and the navigation rules.
#include "core/testing/BrowserTest.h"

namespace {

using vor::media::testing::LoopbackServer;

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

// The checks on a page's requests are in force before it loads, or it does not load: a
// browser that refuses to pause them gets no page, and the load fails saying so.
TEST_F(BrowserTest, APageWhoseRequestsCannotBeCheckedDoesNotLoad) {
  makeApp({{"a.html", "<title>A</title><script>quib.exec('T','echo',['ran'])</script>"}});
  LMRBrowserPage::setRefusedPausingForTesting(true);
  std::string event = load(page("a.html"));
  LMRBrowserPage::setRefusedPausingForTesting(false);
  EXPECT_EQ(event.rfind("fail ", 0), 0u) << event;
  EXPECT_NE(event.find("the browser refused to pause the page's requests"), std::string::npos) << event;
  EXPECT_EQ(t_->sink().countFor("ran"), 0u);
  // The next load opens the page anew, with its checks on.
  EXPECT_EQ(load(page("a.html")), "load " + page("a.html"));
  EXPECT_TRUE(answered("ran"));
}

// Only frames and dedicated workers are known to be under the request checks. A target
// of any other kind the browser attaches to the page (a service worker, a kind a later
// browser adds) is held, never told to run, and said; one that already runs cannot be
// held, and the page goes, as one whose requests cannot be checked. So does a page one
// of whose frames in another process does not take the web view's resource rules. The
// browser's events are given to a page of the test's own.
TEST_F(BrowserTest, TargetsAndFramesOutsideTheRequestChecksAreHeldOrThePageGoes) {
  makeApp({{"a.html", "<title>A</title>"}});
  auto open = [&](const std::string& id) {
    auto p = std::make_shared<LMRBrowserPage>(frame_->webEngine());
    p->open(id, {frame_->appContext()->appInfo()->wwwPath(), {}}, frame_->hostApp());
    p->setRequestRules({}, {});
    return p;
  };
  // The page's answer to a script, or its error.
  auto eval = [&](LMRBrowserPage& p) {
    std::optional<std::pair<vor::Json, std::optional<std::string>>> out;
    p.evaluate("document.title", [&](vor::Json v, std::optional<std::string> e) { out.emplace(v, e); });
    EXPECT_TRUE(t_->loop().runUntil([&] { return out.has_value(); }, kLimit));
    return out.value_or(std::make_pair(vor::Json(), std::optional<std::string>("no answer")));
  };
  auto attach = [](LMRBrowserPage& p, const std::string& session, const std::string& type, bool waiting) {
    vor::Json params = {{"sessionId", session},
                        {"targetInfo", {{"type", type}, {"url", "https://h.test/" + type}}},
                        {"waitingForDebugger", waiting}};
    p.handleEvent("", "Target.attachedToTarget", params);
  };
  // Loads its page and waits until the page shows it.
  auto shows = [&](LMRBrowserPage& p) {
    p.navigate(page("a.html"), 1u << 30);  // a load the frame's engine never started
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (eval(p).first == "A") return true;
      t_->loop().advance(vor::seconds(0.05));
    }
    return false;
  };
  auto closes = [&](LMRBrowserPage& p) {
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (eval(p).second) return true;
      t_->loop().advance(vor::seconds(0.05));
    }
    return false;
  };
  for (const char* type : {"service_worker", "a_kind_not_known_yet"}) {
    SCOPED_TRACE(type);
    auto p = open(std::string("held-") + type);
    ASSERT_TRUE(shows(*p));
    ::testing::internal::CaptureStderr();
    attach(*p, std::string("held-session-") + type, type, true);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(std::string("a target of the page of the kind \"") + type + "\" (https://h.test/" + type +
                        ") is held and does not run: its requests cannot be checked"),
              std::string::npos)
        << said;
    EXPECT_EQ(eval(*p).first, "A") << "the page goes on";
    p->close();
  }

  {
    SCOPED_TRACE("one that already runs");
    auto p = open("running");
    ASSERT_TRUE(shows(*p));
    ::testing::internal::CaptureStderr();
    attach(*p, "running-session", "a_kind_not_known_yet", false);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("runs where its requests cannot be checked); the page is closed"), std::string::npos) << said;
    EXPECT_TRUE(closes(*p));
  }

  {
    SCOPED_TRACE("a frame that does not take the resource rules");
    auto p = open("frame");
    ASSERT_TRUE(shows(*p));
    // A frame session the browser does not know: each command on it fails.
    ::testing::internal::CaptureStderr();
    attach(*p, "frame-session", "iframe", true);
    auto rules = LMRRequestRules::parse(vor::Json{{"match", "https://blocked.test/*"}});
    ASSERT_TRUE(rules.ok());
    p->setRequestRules({}, *rules);
    EXPECT_TRUE(closes(*p));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("a frame of the page did not take the resource rules"), std::string::npos) << said;
  }
  // The frame's own page was never touched.
  EXPECT_EQ(load(page("a.html")), "load " + page("a.html"));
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
  // The frame's application, whose read gate its files pass.
  browserPage->open("late", {frame_->appContext()->appInfo()->wwwPath(), {}}, frame_->hostApp());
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
  browserPage->handleEvent("", "Page.loadEventFired", none);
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
  std::string stayed = frame_->webEngine()->pageurl();
  // The gate: a later load's end comes after anything the refused load could have sent,
  // so the refused one's absence is shown, not waited for.
  frame_->loadPage(server.url("/again"));
  ASSERT_TRUE(t_->loop().runUntil([&] { return events_.size() > before; }, kLimit));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::vector<std::string>(events_.begin() + static_cast<ptrdiff_t>(before), events_.end()),
            Seen{"load " + server.url("/again")});
  EXPECT_NE(log.find("the header \"X-Trace\" is not a valid header field"), std::string::npos) << log;
  EXPECT_EQ(trace("/start").size(), 1u);
  EXPECT_EQ(stayed, server.url("/again"));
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

}  // namespace
