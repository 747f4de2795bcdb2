// The browser and its pages' life: a browser that dies, a lost page loaded again,
// cookies, pictures of the window, and pages that open, fail to or close while they do.
#include "core/testing/BrowserTest.h"

namespace {

using vor::media::testing::Gate;
using vor::media::testing::LoopbackServer;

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
  lmr_withPagePictures(frame_.get(), [&](bool) {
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
    lmr_withPagePictures(view.get(), [&](bool) {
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
