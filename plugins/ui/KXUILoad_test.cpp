// Loading content into a web view, history, interception and the web views on screen.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/engine/KWPathUtil.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRKeys.h"
#include "core/web/LMRRequestRules.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "plugins/ui/testing/KXUITestSupport.h"

namespace vor {
namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

// Starts each test with w2 on www/index.html and its first load done. The counters hear only w2's
// notifications, so loads of other web views do not disturb them; tests compare differences,
// because their own setup loads count too.
class Load : public KXUITest {
 protected:
  Load() {
    // A second folder lets a test tell an address resolved against www/ from one resolved against
    // www/sub/.
    std::filesystem::create_directories(t_.appDir() + "/www/sub");
    std::ofstream(t_.appDir() + "/www/sub/a.html") << "<title>A</title>";
    std::ofstream(t_.appDir() + "/www/sub/b.html") << "<title>B</title>";
    w2_ = open("w2", Json::array({"index.html", {}, "w2cb"}));
    // Lets the first load finish before the observers below exist, so it is not counted.
    advance(0);
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, LMRCoreAppFrameWillLoadNotificationKey, w2_.get(),
                       [this](const Notification&) { ++willLoad_; });
    center.addObserver(this, LMRCoreAppFrameLoadFailedNotificationKey, w2_.get(),
                       [this](const Notification&) { ++failed_; });
  }
  ~Load() override {
    // The observers' lambdas hold this fixture's address and the default center outlives it, so
    // they must go before the counters do.
    NotificationCenter::defaultCenter().removeObserver(this);
    // The network type is static and would otherwise carry over into the next test.
    LMRCore::setNetType(0);
  }
  std::string www() { return "file://" + t_.appDir() + "/www/"; }

  rt::Ref<LMRCoreAppFrame> w2_;
  int willLoad_ = 0;
  int failed_ = 0;
};

TEST_F(Load, LoadTakesTheBasesFolderAndHeadersOnlyAsADictionary) {
  struct Case {
    Json args;
    std::optional<std::string> loaded;  // nothing: no load
    std::optional<Json> headers;
  };
  // A base that names a file counts by its folder: "a.html" against sub/index.html gives
  // sub/a.html, the same as against sub/. A null base falls back on the web view's own, www/.
  // Headers that are not a dictionary are dropped without stopping the load, while an address that
  // is not a string does stop it.
  const std::vector<Case> cases = {
      {Json::array({"a.html", www() + "sub/index.html"}), www() + "sub/a.html", std::nullopt},
      {Json::array({"b.html", www() + "sub/", {{"X-A", "1"}}}), www() + "sub/b.html", Json{{"X-A", "1"}}},
      {Json::array({"sub/a.html", nullptr, "not headers"}), www() + "sub/a.html", std::nullopt},
      {Json::array({42, www()}), std::nullopt, std::nullopt},
      {Json::array(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case from the start page, whose base is www/.
    w2_->loadPage(www() + "index.html");
    advance(0);
    // Taken after the start page has loaded, so that only a load begun by the command can change
    // the count.
    int before = willLoad_;
    exec("load", Json::array({"w2", c.args}));
    if (!c.loaded) {
      EXPECT_EQ(willLoad_, before) << c.args.dump();
      continue;
    }
    // Read before the loop runs again: the address and headers are already set when the command
    // returns.
    EXPECT_EQ(w2_->webEngine()->pageurl(), *c.loaded) << c.args.dump();
    EXPECT_EQ(w2_->lastLoadHeaders(), c.headers) << c.args.dump();
    advance(0);
  }
  // A short list, or a web view that is not there, loads nothing.
  int before = willLoad_;
  exec("load", Json::array({"w2"}));
  exec("load", Json::array({"nope", {"a.html"}}));
  EXPECT_EQ(willLoad_, before);
}

// "load"'s headers reach the server with the load's request and its redirects on the
// same origin, never another host; a field with CR or LF refuses the load.
TEST_F(Load, LoadSendsItsHeadersToTheAddressesOriginOnly) {
  media::testing::LoopbackServer server;
  // Each page carries its own path as its title, which is how loaded() below recognises the page
  // that arrived.
  for (const char* path : {"/start", "/landed"}) {
    server.server().Get(path, [path](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<title>") + path + "</title>", "text/html");
    });
  }
  // The chain is /hop to /away on the same origin, then /landed under the name localhost. That is
  // the same server, so it still records the request, but it is another origin by name.
  server.server().Get("/hop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/away")); });
  server.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/landed", "localhost"));
  });
  ASSERT_TRUE(server.start());
  // Gives one entry per request to the path, and an empty string for a request that came without
  // the header.
  auto trace = [&](const std::string& path) {
    std::vector<std::string> seen;
    for (const auto& r : server.requestsFor(path)) seen.push_back(r.header("X-Trace"));
    return seen;
  };
  auto loaded = [&](const std::string& title) {
    return t_.loop().runUntil([&] { return w2_->webEngine()->title() == title; }, kHangBound);
  };
  using Seen = std::vector<std::string>;
  exec("load", Json::array({"w2", {server.url("/start"), nullptr, {{"X-Trace", "t1"}}}}));
  ASSERT_TRUE(loaded("/start"));
  EXPECT_EQ(trace("/start"), Seen{"t1"});
  exec("load", Json::array({"w2", {server.url("/hop"), nullptr, {{"X-Trace", "t2"}}}}));
  ASSERT_TRUE(loaded("/landed"));
  EXPECT_EQ(trace("/hop"), Seen{"t2"});
  EXPECT_EQ(trace("/away"), Seen{"t2"});
  // The request did arrive, since there is one entry, but without the header: it was dropped at
  // the change of host.
  EXPECT_EQ(trace("/landed"), Seen{""});

  int before = willLoad_;
  ::testing::internal::CaptureStderr();
  // The line feed would end the X-Trace field and begin a second one, X-Injected, in the request.
  exec("load", Json::array({"w2", {server.url("/start"), nullptr, {{"X-Trace", "t3\nX-Injected: 1"}}}}));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(willLoad_, before);
  EXPECT_NE(log.find("does not load"), std::string::npos) << log;
  // Still the one request from the first load, so the refused load never reached the server.
  EXPECT_EQ(trace("/start").size(), 1u);
}

TEST_F(Load, LoadDataConvertsExactlyIntoTheNamedCharacterSet) {
  struct Case {
    Json options;
    std::optional<std::string> bytes;  // nothing: no load
    std::string mime = "text/html";
    std::string encoding = "utf-8";
  };
  // The text ends in an e with an acute accent: two bytes, C3 A9, in UTF-8 and one, E9, in
  // iso-8859-1. ASCII has no such letter, so that load is refused rather than the letter replaced,
  // and the //TRANSLIT suffix, which asks iconv for a lookalike, is refused too. Options of the
  // wrong type count as absent and leave the defaults.
  const std::vector<Case> cases = {
      {nullptr, "caf\xC3\xA9"},
      {Json{{"encoding", "iso-8859-1"}}, "caf\xE9", "text/html", "iso-8859-1"},
      {Json{{"mimeType", "text/plain"}}, "caf\xC3\xA9", "text/plain"},
      {Json{{"encoding", "us-ascii"}}, std::nullopt},
      {Json{{"encoding", "no-such-set"}}, std::nullopt},
      {Json{{"encoding", "us-ascii//TRANSLIT"}}, std::nullopt},
      {Json{{"encoding", 5}, {"mimeType", 7}}, "caf\xC3\xA9"},
      {"not options", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    // A load under way is stopped whether the text loads or not.
    w2_->loadPage(www() + "sub/a.html");
    // Makes sure there is a load to stop; otherwise the refused cases below would pass without
    // proving anything.
    ASSERT_TRUE(w2_->webEngine()->isLoading());
    exec("loadData", Json::array({"w2", {"caf\xC3\xA9", c.options}}));
    auto last = w2_->lastDataLoad();
    if (!c.bytes) {
      EXPECT_FALSE(w2_->webEngine()->isLoading()) << c.options.dump();
      // The stopped page's address stays in place even though the text was refused.
      EXPECT_EQ(w2_->webEngine()->pageurl(), www() + "sub/a.html") << c.options.dump();
      continue;
    }
    ASSERT_TRUE(last) << c.options.dump();
    // These are the converted bytes, while content() further down gives the text decoded back to
    // UTF-8. Together they cover both directions.
    EXPECT_EQ(last->data, *c.bytes) << c.options.dump();
    EXPECT_EQ(last->mimeType, c.mime) << c.options.dump();
    EXPECT_EQ(last->encodingName, c.encoding) << c.options.dump();
    advance(0);
    EXPECT_EQ(w2_->webEngine()->content(), "caf\xC3\xA9") << c.options.dump();
  }
  exec("loadData", Json::array({"w2", {"<p>x</p>", {{"baseURL", www() + "sub/"}}}}));
  EXPECT_EQ(w2_->lastDataLoad()->baseURL, www() + "sub/");
}

// A text is shown at its base address (a new history entry there, which becomes the web
// view's base); a base of another kind or outside the application, or a MIME type that is
// none, loads nothing.
TEST_F(Load, LoadDataShowsTheTextAtItsBase) {
  // The counters tell the three apart: Shown announces a load, Failed announces a load and then
  // its failure, and NotLoaded announces neither.
  enum Outcome { Shown, Failed, NotLoaded };
  struct Case {
    Json options;
    Outcome outcome;
    std::string address = {};  // the document's, when shown
  };
  // The base starts at www/sub/, from sub/a.html, so "deeper/" becomes www/sub/deeper/. "_www/"
  // stands for the application's www folder, the fragment is cut from the address, and the scheme
  // is put in lower case. With no base the text is shown at about:blank. A file address outside
  // the application is announced and fails, whereas a relative path climbing out of it is never
  // started.
  const std::vector<Case> cases = {
      {Json{{"baseURL", "_www/sub/"}}, Shown, www() + "sub/"},
      {Json{{"baseURL", "deeper/"}}, Shown, www() + "sub/deeper/"},  // against the web view's base
      {Json{{"baseURL", "_www/sub/page.html#part"}}, Shown, www() + "sub/page.html"},
      {Json{{"baseURL", "HTTPS://example.com/x/"}}, Shown, "https://example.com/x/"},
      {Json{{"mimeType", "text/plain"}}, Shown, "about:blank"},
      {Json{{"baseURL", "file:///etc/"}}, Failed},
      {Json{{"baseURL", "data:text/html,x"}}, NotLoaded},
      {Json{{"baseURL", "../../../../outside/"}}, NotLoaded},
      {Json{{"mimeType", "text/html\r\nX-Injected: 1"}}, NotLoaded},
      {Json{{"mimeType", "html"}}, NotLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    w2_->loadPage(www() + "sub/a.html");
    advance(0);
    // Baselines for this case, taken once the load of the start page has been counted.
    int load = willLoad_, fail = failed_;
    exec("loadData", Json::array({"w2", {"<title>T</title>", c.options}}));
    advance(0);
    LMRWebEngine* engine = w2_->webEngine();
    EXPECT_EQ(willLoad_ - load, c.outcome == NotLoaded ? 0 : 1);
    EXPECT_EQ(failed_ - fail, c.outcome == Failed ? 1 : 0);
    if (c.outcome != Shown) {
      // Neither a failed nor a refused load moves the web view off its page.
      EXPECT_EQ(engine->pageurl(), www() + "sub/a.html");
      continue;
    }
    EXPECT_EQ(engine->pageurl(), c.address);
    EXPECT_EQ(engine->title(), "T");
    ASSERT_TRUE(engine->canGoBack());
    // The previous page sits one step back, so the text was added to the history and did not
    // replace that entry.
    EXPECT_EQ(engine->history().at(static_cast<size_t>(engine->historyIndex() - 1)), www() + "sub/a.html");
    if (c.address != "about:blank") {
      EXPECT_EQ(w2_->baseURL(), KWPathUtil::getUpOneLevelUrl(c.address));
    }
  }
}

TEST_F(Load, ReloadWithoutNetworkFailsOnlyForPagesNotFromFiles) {
  // The main page listens, and it opened w2 with "w2cb", so the failure is answered on that
  // callback.
  exec("addEventListener", Json::array({"w2", {"failed"}}));
  // The page answers only as the test ends: no answer of its own can be taken for the
  // failure counted here.
  media::testing::Gate gate;  // outlives the server, whose handler waits at it
  media::testing::LoopbackServer server;
  server.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    // The wait has a limit, so the handler ends even if the gate is never opened.
    gate.wait(std::chrono::minutes(2));
    res.set_content("<title>P</title>", "text/html");
  });
  ASSERT_TRUE(server.start());
  struct Case {
    std::string page;
    int64_t netType;
    bool reloads;
  };
  // Only the last case fails, needing both a page from a server and no network; a file page
  // reloads without one.
  const std::vector<Case> cases = {
      {www() + "index.html", LMRCore::kNetTypeNone, true},
      {www() + "index.html", 2, true},
      {server.url("/page"), 2, true},
      {server.url("/page"), LMRCore::kNetTypeNone, false},
  };
  for (const Case& c : cases) {
    LMRCore::setNetType(c.netType);
    w2_->loadPage(c.page);
    // Leaves the page's address set with no load under way, so the reload below is the only source
    // of the counts.
    w2_->webEngine()->stopLoading();
    int load = willLoad_, fail = failed_;
    size_t heard = answers("w2cb").size();
    exec("reload", Json::array({"w2", Json::array()}));
    std::string where = c.page + " net " + std::to_string(c.netType);
    EXPECT_EQ(willLoad_ - load, c.reloads ? 1 : 0) << where;
    EXPECT_EQ(failed_ - fail, c.reloads ? 0 : 1) << where;
    if (!c.reloads) {
      ASSERT_EQ(answers("w2cb").size(), heard + 1) << where;
      // The failure goes through the ordinary "failed" event and carries no args.
      EXPECT_EQ(answers("w2cb").back().message, (Json{{"evt", "failed"}})) << where;
    }
    w2_->webEngine()->stopLoading();
  }
  // Lets the waiting handlers return before the server, declared after the gate, is destroyed.
  gate.open();
}

TEST_F(Load, HistoryAnswersAndMoves) {
  w2_->loadPage(www() + "sub/a.html");
  advance(0);
  // Clears the sink first, so an answer from an earlier call cannot pass for this one. No answer
  // gives nullopt, and an answer must not keep its callback, as these are single replies.
  auto answer = [&](const char* action, Json params) -> std::optional<Json> {
    t_.sink().clear();
    exec(action, std::move(params));
    auto a = answers("h");
    if (a.empty()) return std::nullopt;
    EXPECT_FALSE(a.back().keepCallback);
    return a.back().message;
  };
  // The history is index.html, then sub/a.html, and the web view stands at its end: back is
  // possible and forward is not. The answers are the numbers 1 and 0, not booleans.
  EXPECT_EQ(answer("canBack", Json::array({"w2", {"h"}})), Json(1));
  EXPECT_EQ(answer("canForward", Json::array({"w2", {"h"}})), Json(0));
  exec("back", Json::array({"w2", Json::array()}));
  advance(0);
  EXPECT_EQ(w2_->webEngine()->pageurl(), www() + "index.html");
  EXPECT_EQ(answer("canBack", Json::array({"w2", {"h"}})), Json(0));
  EXPECT_EQ(answer("canForward", Json::array({"w2", {"h"}})), Json(1));
  exec("forward", Json::array({"w2", Json::array()}));
  // Checked without running the loop, so the stop that follows comes while the page may still be
  // loading.
  EXPECT_EQ(w2_->webEngine()->pageurl(), www() + "sub/a.html");
  exec("stop", Json::array({"w2", Json::array()}));
  EXPECT_FALSE(w2_->webEngine()->isLoading());
  // No answer for a callback that is not a string or a web view that is not there.
  EXPECT_EQ(answer("canBack", Json::array({"w2", {7}})), std::nullopt);
  EXPECT_EQ(answer("canForward", Json::array({"nope", {"h"}})), std::nullopt);
  EXPECT_EQ(answer("getMetrics", Json::array({"nope", {"h"}})), std::nullopt);
}

TEST_F(Load, MetricsAreThePlaceInTheSuperview) {
  rt::Ref<UIView> holder = rt::make<UIView>();
  // The holder's own offset shows which coordinates are meant: a place in the window would be 110
  // and 220, but the answer is 10 and 20.
  holder->setFrame(CGRect{{100, 200}, {300, 400}});
  holder->addSubview(w2_.get());
  w2_->setFrame(CGRect{{10, 20}, {30.5, 40}});
  exec("getMetrics", Json::array({"w2", {"m"}}));
  ASSERT_EQ(answers("m").size(), 1u);
  EXPECT_EQ(answers("m")[0].message, (Json{{"left", 10.0}, {"top", 20.0}, {"width", 30.5}, {"height", 40.0}}));
}

TEST_F(Load, InterceptedNavigationsAnswerTheLatestCallbackKept) {
  exec("overrideUrlLoading", Json::array({"w2", {{{"mode", "reject"}}, "first"}}));
  // The second call replaces both the rules and the callback of the first, which is why "first"
  // stays silent below.
  exec("overrideUrlLoading", Json::array({"w2", {{{"mode", "allow"}}, "second"}}));
  EXPECT_EQ(w2_->overrideUrlRules(), (Json{{"mode", "allow"}}));
  size_t observers = NotificationCenter::defaultCenter().observerCountForTesting();
  // Null rules with the same callback add no observation, and the reports below still reach
  // "second".
  exec("overrideUrlLoading", Json::array({"w2", {nullptr, "second"}}));
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCountForTesting(), observers);

  w2_->reportOverrideUrlLoading("https://example.invalid/x");
  // A navigation without an address is still answered, with an empty string for the url.
  w2_->reportOverrideUrlLoading(std::nullopt);
  frame("testapp")->reportOverrideUrlLoading("https://other.invalid/");  // nobody asked
  EXPECT_TRUE(answers("first").empty());
  auto a = answers("second");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].message, (Json{{"url", "https://example.invalid/x"}}));
  EXPECT_EQ(a[1].message, (Json{{"url", ""}}));
  EXPECT_TRUE(a[0].keepCallback);
}

TEST_F(Load, ResourceRulesAndTheTestHookGoToTheCore) {
  exec("overrideResourceRequest", Json::array({"w2", {{{"match", "*.png"}}}}));
  exec("overrideResourceRequest", Json::array({"nope", {{{"match", "x"}}}}));
  // Each rule is stored with the id of its web view, and the call for an unknown web view has left
  // nothing behind.
  EXPECT_EQ(t_.app()->overrideResourceRules(), Json::parse(R"([{"rule":{"match":"*.png"},"webview":"w2"}])"));
  exec("test", Json::array({"w2", {{1, 2}}}));
  EXPECT_EQ(w2_->testCalls(), std::vector<Json>{Json::array({1, 2})});
}

// What the core keeps of a page's rules is read and bounded per web view: rules refused
// whole change nothing, and a web view's resource rules go when it closes.
TEST_F(Load, RulesAreReadAndBoundedPerWebView) {
  exec("overrideUrlLoading", Json::array({"w2", {Json::array({{{"match", "https://a.example/*"}}, 7}), "cb"}}));
  // The two views of the rules differ: navigationRules() holds those that could be read, here one,
  // while overrideUrlRules() keeps the page's list as given, with the 7 still in it.
  EXPECT_EQ(w2_->navigationRules().size(), 1u);  // the rule that is not one is left out
  // The rule has no mode, and an address that matches it is rejected.
  EXPECT_TRUE(w2_->navigationRules().rejects("https://a.example/x"));
  Json tooMany = Json::array();
  // The <= makes the list one longer than the limit.
  for (size_t i = 0; i <= LMRRequestRules::kMaxRules; ++i) tooMany.push_back({{"match", "*"}});
  exec("overrideUrlLoading", Json::array({"w2", {tooMany, "cb"}}));
  // The list is refused whole, not cut to the limit, so the earlier rules stay in both forms: one
  // read, two as given.
  EXPECT_EQ(w2_->navigationRules().size(), 1u);
  EXPECT_EQ(w2_->overrideUrlRules().size(), 2u);
  exec("overrideUrlLoading", Json::array({"w2", {nullptr, "cb"}}));
  EXPECT_TRUE(w2_->navigationRules().empty());

  // Resource rules add up, one for each call, unlike the navigation rules above, which each call
  // replaces. This loop fills w2's share exactly.
  for (size_t i = 0; i < LMRRequestRules::kMaxRules; ++i) {
    exec("overrideResourceRequest", Json::array({"w2", {{{"match", "*." + std::to_string(i)}}}}));
  }
  exec("overrideResourceRequest", Json::array({"w2", {{{"match", "*.one-too-many"}}}}));
  // Accepted although w2 is full, because the limit is counted for each web view; hence the total
  // of kMaxRules + 1 below.
  exec("overrideResourceRequest", Json::array({"testapp", {{{"match", "*.js"}}}}));
  EXPECT_EQ(t_.app()->overrideResourceRulesFor("w2").size(), LMRRequestRules::kMaxRules);
  EXPECT_FALSE(t_.app()->overrideResourceRulesFor("w2").rejects("x.one-too-many"));
  EXPECT_TRUE(t_.app()->overrideResourceRulesFor("w2").rejects("x.7"));
  EXPECT_EQ(t_.app()->overrideResourceRules().size(), LMRRequestRules::kMaxRules + 1);

  exec("close", Json::array({"w2", {"none", 0}}));
  advance(1);
  EXPECT_TRUE(t_.app()->overrideResourceRulesFor("w2").empty());
  // Only w2's rules went with it; the rule of the main page stays.
  EXPECT_EQ(t_.app()->overrideResourceRules(), Json::parse(R"([{"rule":{"match":"*.js"},"webview":"testapp"}])"));
}

TEST_F(Load, DisplayWebviewsAreThoseOnScreen) {
  // Before any is shown: an empty list, not null.
  window()->setFrame(frame("testapp").get(), false);
  // w2 is open at this point but was never shown, so being open is not enough to be listed.
  EXPECT_EQ(sync("getDisplayWebview", Json::array()), "[]");
  window()->setFrame(frame("testapp").get(), true);
  exec("show", Json::array({"w2", {"none", 0}}));
  advance(0);
  EXPECT_EQ(sync("getDisplayWebview", Json::array()),
            R"([{"uuid":"testapp","id":"testapp","extras":{}},{"uuid":"w2","id":null,"extras":{}}])");
}

}  // namespace
}  // namespace vor
