/*
 * Checks title extraction from HTML strings, then page loading through an application's main
 * frame: notification order, history, addresses that must fail, http pages with the shared cache,
 * redirects and script evaluation. The fixture writes three small pages to disk and records the
 * name of each notification the frame posts in `events_`. Loads finish on the application's loop,
 * so a test must turn the loop before it reads the title, history or events. The http tests run a
 * real local server on its own thread.
 */
#include "core/web/LMRWebEngine.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/net/LMRURLCache.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ServerThread.h"
#include "platform/foundation/testing/HangBound.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

TEST(LMRWebEngine, TitleOfAPage) {
  // Whitespace at the ends is trimmed and inner runs become one space, so "\n  Two\n  lines "
  // reads "Two lines". A missing title and an empty one both give an empty string.
  struct Case {
    const char* html;
    const char* title;
  } cases[] = {
      {"<html><head><title>Hello</title></head></html>", "Hello"},
      {"<TITLE lang=\"en\">\n  Two\n  lines </TITLE>", "Two lines"},
      {"<title>a &amp; b &lt;c&gt; &quot;d&quot;</title>", "a & b <c> \"d\""},
      {"<title></title>", ""},
      {"<p>no title</p>", ""},
      {"<title>first</title><title>second</title>", "first"},
  };
  for (const Case& c : cases) EXPECT_EQ(LMRWebEngine::titleOfHTML(c.html), c.title) << c.html;
}

// Pages come from the network: a long title, or a title never closed before a large
// body, is read without exhausting the stack.
TEST(LMRWebEngine, TitleOfALargePage) {
  // 2 << 20 is 2,097,152 characters, far deeper than a matcher that recurses once per character
  // could go.
  const std::string big(2 << 20, 'x');
  EXPECT_EQ(LMRWebEngine::titleOfHTML("<title>" + big + "</title >"), big);
  // A title that is never closed counts as no title; the rest of the body is not taken for it.
  EXPECT_EQ(LMRWebEngine::titleOfHTML("<html><title>" + big), "");
  // An end tag must carry the whole name: "</titlex>" stays part of the text, while "</title >"
  // above, with only a space after the name, closes it.
  EXPECT_EQ(LMRWebEngine::titleOfHTML("<title>a</titlex>" + big + "</title>"), "a</titlex>" + big);
}

// A test application with three pages, each titled with its own file name, so the title tells
// which page was loaded.
class LMRWebEngineTest : public ::testing::Test {
 protected:
  LMRWebEngineTest() {
    for (const char* name : {"a", "b", "c"}) {
      std::ofstream(t_.appDir() + "/www/" + name + ".html") << "<title>" << name << "</title>";
    }
    frame_ = t_.app()->mainFrame();
    for (const char* n : {LMRCoreAppFrameWillLoadNotificationKey, LMRCoreAppFrameDidLoadNotificationKey,
                          LMRCoreAppFrameLoadFailedNotificationKey, LMRCoreAppFrameTitleUpdaedNotificationKey}) {
      // Observing is limited to this frame as the sender, so loads of other web views cannot add
      // to `events_`.
      vor::NotificationCenter::defaultCenter().addObserver(this, n, frame_.get(), [this](const vor::Notification& note) {
        events_.push_back(note.name);
      });
    }
  }
  // The observer blocks capture `this`, so they are removed here, while `events_` still exists;
  // members are destroyed only after this body.
  ~LMRWebEngineTest() override { vor::NotificationCenter::defaultCenter().removeObserver(this); }

  // The full form in which the engine reports a page, whatever relative form it was loaded by.
  std::string url(const std::string& name) const { return "file://" + t_.appDir() + "/www/" + name + ".html"; }
  // Draining the loop is enough for pages on disk. An http reply comes from another thread, so
  // those tests wait with `runUntil` instead.
  void load(const std::string& page) {
    frame_->loadPage(page);
    t_.loop().runUntilIdle();
  }

  // Declared first and so destroyed last: `frame_` lets go of its frame before the application
  // goes.
  LMRTestApplication t_;
  rt::Ref<LMRCoreAppFrame> frame_;
  std::vector<std::string> events_;
};

TEST_F(LMRWebEngineTest, LoadsNotifyInOrderAndKeepAHistory) {
  load("_www/a.html");
  EXPECT_EQ(events_, (std::vector<std::string>{LMRCoreAppFrameWillLoadNotificationKey,
                                               LMRCoreAppFrameTitleUpdaedNotificationKey,
                                               LMRCoreAppFrameDidLoadNotificationKey}));
  load("b.html");  // relative to the page's folder
  LMRWebEngine* e = frame_->webEngine();
  EXPECT_EQ(e->history(), (std::vector<std::string>{url("a"), url("b")}));
  EXPECT_EQ(frame_->docTitle(), "b");
  EXPECT_TRUE(e->canGoBack());
  // Going back is a load like any other and ends on the loop, hence the drain before the address
  // and title are read.
  e->goBack();
  t_.loop().runUntilIdle();
  EXPECT_EQ(e->pageurl(), url("a"));
  EXPECT_EQ(frame_->docTitle(), "a");
  EXPECT_TRUE(e->canGoForward());
  load("c.html");  // a new page from the middle drops what was ahead
  // The history was a, b with a current; loading c replaces b, leaving a, c with nothing ahead.
  EXPECT_EQ(e->history(), (std::vector<std::string>{url("a"), url("c")}));
  EXPECT_FALSE(e->canGoForward());
}

TEST_F(LMRWebEngineTest, PagesOutsideTheApplicationOrMissingFailToLoad) {
  // An escaped NUL would cut the opened name short of the checked one.
  const std::string cut = "file://" + t_.appDir() + "/manifest.json%00/../www/a.html";
  // In turn: a file that does not exist, a path outside the application, a path that climbs out of
  // www, and one that resolves into www only if the text after the NUL counts.
  for (const std::string& page : {std::string("_www/missing.html"), std::string("file:///etc/hostname"),
                                  std::string("_www/../manifest.json"), cut}) {
    // Cleared for each page, so the last event belongs to this load and not to the one before.
    events_.clear();
    load(page);
    // Must stop the test here: `back()` on an empty vector is undefined.
    ASSERT_FALSE(events_.empty()) << page;
    EXPECT_EQ(events_.back(), LMRCoreAppFrameLoadFailedNotificationKey) << page;
    EXPECT_FALSE(frame_->isLoaded());
  }
}

TEST_F(LMRWebEngineTest, AnHttpPageIsFetchedAndCached) {
  httplib::Server server;
  server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Remote</title>", "text/html");
  });
  // The system picks a free port, so tests running side by side do not collide. Binding comes
  // before serving because the address needs the port.
  int port = server.bind_to_any_port("127.0.0.1");
  vor::ServerThread<httplib::Server> serving;
  serving.start(server);
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/page";
  // The cache is shared by the whole process; an entry left under the same address could otherwise
  // answer in place of the server.
  LMRURLCache::sharedURLCache().removeAllCachedResponses();
  frame_->loadPage(address);
  EXPECT_TRUE(t_.loop().runUntil([&] { return frame_->isLoaded(); }, kHangBound));
  serving.stop();
  EXPECT_EQ(frame_->docTitle(), "Remote");
  EXPECT_EQ(LMRURLCache::sharedURLCache().cachedResponseForURL(address), "<title>Remote</title>");
}

// A server's redirect is followed only over http(s): one to a file, outside the
// application or inside it, loads nothing.
TEST_F(LMRWebEngineTest, ARedirectNeverLeadsToAFile) {
  httplib::Server server;
  const std::string inside = url("a");
  server.Get("/outside", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  server.Get("/inside", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(inside); });
  int port = server.bind_to_any_port("127.0.0.1");
  vor::ServerThread<httplib::Server> serving;
  serving.start(server);
  for (const char* path : {"/outside", "/inside"}) {
    events_.clear();
    frame_->loadPage("http://127.0.0.1:" + std::to_string(port) + path);
    // Two events are the start of the load and its outcome. Waiting for the failure itself would
    // turn a wrongly followed redirect into a long wait instead of a plain mismatch below.
    EXPECT_TRUE(t_.loop().runUntil([&] { return events_.size() >= 2; }, kHangBound)) << path;
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back(), LMRCoreAppFrameLoadFailedNotificationKey) << path;
    // Empty content shows that no text of the target file was kept, beyond the failure being
    // reported.
    EXPECT_EQ(frame_->webEngine()->content(), "") << path;
  }
  serving.stop();
}

TEST_F(LMRWebEngineTest, ATestEvaluatorAnswersScriptsAtOnce) {
  // The evaluator has three answers: a value, a null value with an error text, or no answer at
  // all, which leaves the script to the page.
  frame_->webEngine()->setScriptEvaluatorForTesting(
      [](const std::string& script) -> std::optional<std::pair<vor::Json, std::optional<std::string>>> {
        if (script == "1+1") return std::make_pair(vor::Json(2), std::nullopt);
        if (script == "throw") return std::make_pair(vor::Json(), std::optional<std::string>("ReferenceError"));
        return std::nullopt;
      });
  std::vector<std::string> got;
  for (const char* s : {"1+1", "throw", "pending"}) {
    // `s` is captured by value, since the callback may run after the loop variable has gone; `got`
    // outlives the drain below.
    frame_->evaluateJavaScript(s, [&got, s](const vor::Json& r, const std::optional<std::string>& err) {
      got.push_back(std::string(s) + " -> " + r.dump() + (err ? " " + *err : ""));
    });
  }
  t_.loop().runUntilIdle();
  // Only two entries: the callback of "pending" has not run, because nothing answered its script.
  // A default Json prints as null, which gives "throw -> null ReferenceError".
  EXPECT_EQ(got, (std::vector<std::string>{"1+1 -> 2", "throw -> null ReferenceError"}));
  // The pending one went to the page sink.
  auto scripts = t_.sink().scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].script, "pending");
}

}  // namespace
