/*
 * Tests the settings parser, the core's thread runners and the engine's life with an application,
 * from its sandbox folders and launch page to its destruction. The engine tests build a temporary
 * application from a small manifest, act on it through the core and then inspect its frames, files
 * or log. Work is queued on a main loop that the test's own thread must turn, so a check of a
 * result usually follows a run of that loop. The lifecycle test also relies on a global list that
 * its plugin fills.
 */
#include "core/app/LMRCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRSysEvent.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/testing/HangBound.h"
#include "VorBuildPaths.h"

namespace fs = std::filesystem;

namespace {

// Bounds a hang of another thread, never a speed: a loaded machine may leave a thread
// unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

// Filled by the plugin instances in the order they are called. It is global because the test names
// the plugin class in a manifest and gets no pointer to the instances; a test that reads it must
// clear it first.
std::vector<std::string> gHeard;

// Records each background and foreground event with the id of the frame its instance belongs to,
// so that a test can tell which frames were reached and in what order.
class LifecyclePlugin : public KXPlugin {
  RT_DECLARE(LifecyclePlugin)
  void onAppEnterBackground() override { gHeard.push_back("background " + JSFrameContextID()); }
  void onAppEnterForeground() override { gHeard.push_back("foreground " + JSFrameContextID()); }
  // Does nothing by itself: the test calls it from each frame, so that both have used the plugin
  // before the events are sent.
  void touch(KXMethod*) {}
};
RT_DEFINE(LifecyclePlugin, KXPlugin, [](auto& b) { b.template method<&LifecyclePlugin::touch>("touch:"); })

TEST(LMRCoreSettings, FromTheManifest) {
  auto s = LMRCoreSettings::fromManifest(vor::Json::parse(
      R"({"settings":{"statusBarStyle":1,"fullScreen":true,"syncDebug":true,"delayRegisterPush":true,
                      "orientations":["portrait","landscape-left"]}})"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->statusBarStyle(), 1);
  EXPECT_TRUE((*s)->fullScreen());
  EXPECT_TRUE((*s)->syncDebug());
  EXPECT_TRUE((*s)->isDelayRegisterPush());
  EXPECT_EQ((*s)->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait | UIInterfaceOrientationMaskLandscapeLeft);
  struct Case {
    int64_t orientation;
    // The configured bits are 1 and 4 (2 + 16 = 18), so only orientations 1 and 4 pass; 0 and 5
    // lie just outside the accepted range.
    bool supported;
  } cases[] = {{1, true}, {2, false}, {3, false}, {4, true}, {0, false}, {5, false}};
  for (const Case& c : cases) EXPECT_EQ((*s)->supportsOrientation(c.orientation), c.supported) << c.orientation;
  // The temporary mask narrows the configured orientations, never widens them.
  struct Temporary {
    UIInterfaceOrientationMask mask;
    // Against the configured 18: landscape left (16) leaves 16; landscape right (8) shares no bit,
    // so all of 18 stays; both landscapes (24) leave 16; and 0 clears the temporary mask, which
    // gives 18 again.
    UIInterfaceOrientationMask inForce;
  } temporaries[] = {
      {UIInterfaceOrientationMaskLandscapeLeft, UIInterfaceOrientationMaskLandscapeLeft},
      {UIInterfaceOrientationMaskLandscapeRight, UIInterfaceOrientationMaskPortrait | UIInterfaceOrientationMaskLandscapeLeft},
      {UIInterfaceOrientationMaskLandscape, UIInterfaceOrientationMaskLandscapeLeft},
      {0, UIInterfaceOrientationMaskPortrait | UIInterfaceOrientationMaskLandscapeLeft},
  };
  for (const Temporary& t : temporaries) {
    (*s)->setTempOrientation(t.mask);
    EXPECT_EQ((*s)->supportedInterfaceOrientations(), t.inForce) << t.mask;
    // The query for one orientation must agree with the mask for each of the four, also when the
    // fallback is in force.
    for (int64_t o = 1; o <= 4; ++o)
      EXPECT_EQ((*s)->supportsOrientation(o), (t.inForce & (UIInterfaceOrientationMask{1} << o)) != 0) << t.mask << " " << o;
  }
  (*s)->setTempOrientation(0);

  auto defaults = LMRCoreSettings::fromManifest(vor::Json::object());
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ((*defaults)->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
  // Each text breaks one check of the parser: settings that are no object, a flag that is no
  // boolean, an unknown orientation name and a style that is no integer.
  for (const char* bad : {R"({"settings":[]})", R"({"settings":{"fullScreen":"yes"}})",
                          R"({"settings":{"orientations":["sideways"]}})", R"({"settings":{"statusBarStyle":"dark"}})"}) {
    EXPECT_FALSE(LMRCoreSettings::fromManifest(vor::Json::parse(bad)).ok()) << bad;
  }
}

TEST(LMRCoreRunners, TheBackgroundRunnerIsOneSerialQueue) {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> order;
  std::mutex m;
  for (int i = 0; i < 50; ++i) {
    LMRCore::runInBackgroud([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means that another
      // block had not finished yet.
      if (running.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard<std::mutex> g(m);
        order.push_back(i);
      }
      running.fetch_sub(1);
    });
  }
  // `order` is read below without the lock, which is right only once all the blocks have ended.
  ASSERT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound));
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(50);
  // Blocks queued as 0 to 49 must run in that order; a runner that only avoided overlap could
  // still fail here.
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(LMRCoreRunners, SyncRunInMainThreadIsInlineOnMainAndWaitsElsewhere) {
  vor::ScopedMainLoop loop;
  bool ran = false;
  LMRCore::syncRunInMainThread([&] { ran = true; });
  EXPECT_TRUE(ran);  // inline, no loop turn needed

  std::atomic<bool> returned{false};
  // A plain bool is enough: the block writes it on the main thread, and the loop's condition reads
  // it on that same thread.
  bool ranOnMain = false;
  std::thread worker([&] {
    LMRCore::syncRunInMainThread([&] { ranOnMain = vor::isMainThread(); });
    returned = true;
  });
  // The loop has to turn before the join. Joining first would block the very thread that the
  // worker's block needs, and both would wait for ever.
  EXPECT_TRUE(loop.loop().runUntil([&] { return ranOnMain; }, kHangBound));
  worker.join();  // it returns once the block has run
  EXPECT_TRUE(returned);
}

// A waiting caller is never stranded: a block that throws on the main loop throws in
// the caller, and a block the loop drops unrun (the end of a run) lets the caller go.
TEST(LMRCoreRunners, SyncRunInMainThreadNeverStrandsItsCaller) {
  vor::ScopedMainLoop loop;
  // Shared between the test and its detached thread, which may outlive the test when a check
  // fails; the shared pointer keeps it alive for whichever ends last.
  struct Outcome {
    std::atomic<bool> returned{false};
    std::string error;
  };
  auto start = [](std::shared_ptr<Outcome> out, std::function<void()> fn) {
    // Detached: a stranded caller must fail the test, not hang it.
    std::thread([out, fn] {
      try {
        LMRCore::syncRunInMainThread(fn);
      } catch (const std::exception& e) {
        out->error = e.what();
      }
      // Set last, on both the normal and the throwing path, so that `error` is complete once the
      // test sees true.
      out->returned = true;
    }).detach();
  };

  auto thrown = std::make_shared<Outcome>();
  start(thrown, [] { throw std::runtime_error("no"); });
  EXPECT_TRUE(loop.loop().runUntil([&] { return thrown->returned.load(); }, kHangBound));
  EXPECT_EQ(thrown->error, "no");

  auto dropped = std::make_shared<Outcome>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  start(dropped, [ran] { *ran = true; });
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  // Waits without turning the loop, since a turn would run the block that is meant to be dropped.
  // A pending count above 0 shows that the caller has queued it; the deadline ends the wait if it
  // never does.
  while (loop.loop().pendingCountForTesting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  loop.loop().discardPendingWork();
  EXPECT_TRUE(loop.loop().runUntil([&] { return dropped->returned.load(); }, kHangBound));
  EXPECT_FALSE(*ran);
  // The caller of a dropped block returns normally, without an exception, so it cannot tell from
  // the return alone that its block never ran.
  EXPECT_EQ(dropped->error, "");
}

TEST(LMRCoreEngine, TheSandboxAndTheApplicationFacts) {
  LMRTestApplication t(vor::Json{{"name", "Facts"}});
  ASSERT_TRUE(t.loaded());
  // The manifest gives only a name, so the id "testapp" comes from the test application's
  // defaults; the preferences file below is named after it.
  LMRAppInfo* info = t.app()->appInfo();
  EXPECT_EQ(info->appID(), "testapp");
  EXPECT_EQ(info->name(), "Facts");
  EXPECT_EQ(info->wwwPath(), t.appDir() + "/www");
  EXPECT_EQ(info->documentPath(), t.sandbox() + "/doc");
  EXPECT_EQ(info->logPath(), t.sandbox() + "/log");
  for (const char* sub : {"Documents", "Downloads", "doc", "data", "log", "Library/Caches", "Library/Preferences", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(t.sandbox() + "/" + sub)) << sub;
  }
  EXPECT_EQ(vor::Sandbox::root(), t.sandbox());
  EXPECT_EQ(KWPathUtil::runtimeDownloadPath(), t.sandbox() + "/Downloads");
  EXPECT_EQ(vor::UserDefaults::standard().storagePath(), t.sandbox() + "/Library/Preferences/testapp.json");
  EXPECT_EQ(LMRAppContext::active().get(), t.app().get());
}

// The documentation's examples (the README and its pages in docs/) show answers with
// sandbox paths: each folder they name is one the core makes (letter case included).
TEST(LMRCoreEngine, TheSandboxFoldersTheReadmeNamesExist) {
  LMRTestApplication t;
  ASSERT_TRUE(t.loaded());
  std::vector<fs::path> pages{fs::path(VOR_SOURCE_DIR) / "README.md"};
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VOR_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  std::string text;
  for (const fs::path& page : pages) {
    std::ifstream in(page);
    ASSERT_TRUE(in) << page;
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The group takes the components that are followed by a slash, so a closing file name is left
  // out: "<sandbox>/doc/a.txt" gives "/doc", and "<sandbox>/a.txt" gives an empty group, which
  // checks the sandbox root itself.
  const std::regex named(R"(<sandbox>((/[A-Za-z0-9_.-]+)*)/)");
  size_t checked = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it) {
    const std::string folder = (*it)[1].str();
    EXPECT_TRUE(fs::is_directory(t.sandbox() + folder)) << "<sandbox>" << folder;
    ++checked;
  }
  // Without this the test would pass with nothing checked if the pages stopped naming sandbox
  // paths or the pattern stopped matching.
  EXPECT_GT(checked, 0u);
}

TEST(LMRCoreEngine, AnIdThatIsNoPlainNameIsRefused) {
  // A step to the parent, a path separator, an empty id and a leading dot.
  for (const char* id : {"../escape", "a/b", "", ".hidden"}) {
    LMRTestApplication t(vor::Json{{"id", id}});
    EXPECT_FALSE(t.loaded()) << id;
    ASSERT_TRUE(LMRCore::Instance());  // the engine exists all the same
    EXPECT_FALSE(LMRCore::Instance()->appManager()->getFirstApp());
  }
}

TEST(LMRCoreEngine, StartLoadsTheLaunchPageAndDropsTheLoadingPage) {
  LMRTestApplication t(vor::Json{{"launch_path", "pages/start.html"}});
  fs::create_directories(t.appDir() + "/www/pages");
  // The spaces and the entity are deliberate: the title is expected trimmed and decoded, as "Start
  // & go".
  std::ofstream(t.appDir() + "/www/pages/start.html") << "<title> Start &amp; go </title>";
  auto container = rt::make<UIView>(CGRectMake(0, 0, 390, 844));
  // The container and the loading page are set up before the start, so the test can see the start
  // put the main frame into the one and take the other away.
  t.core()->setContainerView(container.get());
  t.core()->showLoadingPage();
  EXPECT_TRUE(t.core()->isLoadingPageShown());
  t.core()->start();
  t.loop().runUntilIdle();
  // The main frame's id is the application's id.
  rt::Ref<LMRCoreAppFrame> main = t.app()->appWindow()->getFrameByID("testapp");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->isLoaded());
  EXPECT_EQ(main->docTitle(), "Start & go");
  EXPECT_EQ(main->currenLocationHref(), "file://" + t.appDir() + "/www/pages/start.html");
  // The base URL is the page's folder and ends with a slash.
  EXPECT_EQ(main->baseURL(), "file://" + t.appDir() + "/www/pages/");
  EXPECT_FALSE(t.core()->isLoadingPageShown());
  EXPECT_TRUE(main->isDescendantOfView(container.get()));
}

// The launch page comes from the application's pages only (links resolved, whole
// components compared); another one is not loaded, and the log says why.
TEST(LMRCoreEngine, TheLaunchPageIsLoadedOnlyFromTheApplicationsPages) {
  struct Case {
    const char* name;
    std::string launch;  // "<app>" and "<sandbox>" stand for those folders
    bool loads;
  } cases[] = {
      {"a page", "pages/start.html", true},
      {"a file URL of a page", "file://<app>/www/pages/start.html", true},
      {"a page through ..", "pages/../pages/start.html", true},
      {"up and out", "../../outside.html", false},
      {"a file URL outside", "file://<app>/../outside.html", false},
      {"a file URL in the sandbox", "file://<sandbox>/Documents/page.html", false},
      {"a link out", "linked.html", false},
      {"another scheme", "data:text/html,<title>x</title>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LMRTestApplication t(vor::Json::object());
    std::string launch = c.launch;
    // The folders are known only once the application exists, so the placeholders are filled in
    // here and the manifest is set afterwards, before the start reads it.
    for (auto [key, value] : {std::pair<std::string, std::string>{"<app>", t.appDir()}, {"<sandbox>", t.sandbox()}}) {
      if (auto at = launch.find(key); at != std::string::npos) launch.replace(at, key.size(), value);
    }
    t.app()->setManifest(vor::Json{{"launch_path", launch}});
    fs::create_directories(t.appDir() + "/www/pages");
    std::ofstream(t.appDir() + "/www/pages/start.html") << "<title>Start</title>";
    // The files outside really exist, so a case that must not load is refused for its place and
    // not because a file is missing.
    std::ofstream(t.appDir() + "/../outside.html") << "<title>Outside</title>";
    std::ofstream(t.sandbox() + "/Documents/page.html") << "<title>Outside</title>";
    // The link's own path lies inside www; only resolving it shows that its target does not.
    fs::create_symlink(t.appDir() + "/../outside.html", t.appDir() + "/www/linked.html");
    // The capture must begin before the start, because the refusal is logged while the launch page
    // is being handled.
    testing::internal::CaptureStderr();
    t.core()->start();
    t.loop().runUntilIdle();
    std::string log = testing::internal::GetCapturedStderr();
    rt::Ref<LMRCoreAppFrame> main = t.app()->appWindow()->getFrameByID("testapp");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->isLoaded(), c.loads);
    // Checked for every case, so that a page from outside that was shown without being marked as
    // loaded would also fail.
    EXPECT_NE(main->docTitle(), "Outside");
    if (!c.loads) {
      EXPECT_NE(log.find("is not among the application's pages"), std::string::npos) << log;
    }
  }
}

TEST(LMRCoreEngine, BackgroundAndForegroundReachEveryPlugin) {
  gHeard.clear();
  LMRTestApplication t(vor::Json{{"features", {{"Life", "LifecyclePlugin"}}}});
  t.app()->appWindow()->createFrame("other", "other");
  ASSERT_TRUE(t.call("Life", "touch", vor::Json::array()).ok());
  ASSERT_TRUE(t.call("Life", "touch", vor::Json::array(), false, "other").ok());
  LMRCore::handleSysEvent(LMRSysEventEnterBackground, nullptr);
  LMRCore::handleSysEvent(LMRSysEventEnterForeground, nullptr);
  LMRCore::handleSysEvent(LMRSysEventResignActive, nullptr);
  // Each event reaches both frames before the next one is handled. Resigning active adds nothing
  // here, because the plugin overrides no handler for it.
  EXPECT_EQ(gHeard, (std::vector<std::string>{"background testapp", "background other", "foreground testapp",
                                              "foreground other"}));
  std::vector<int64_t> codes;
  for (const auto& e : t.core()->sysEventLogForTesting()) codes.push_back(e.event);
  // The core's own log keeps all three events in order of arrival, including the one this plugin
  // does not record.
  EXPECT_EQ(codes, (std::vector<int64_t>{2, 3, 15}));
}

TEST(LMRCoreEngine, TheEngineCanBeMadeAgainAfterItWasDestroyed) {
  // The second round is the real test: it fails if the first engine leaves state behind that stops
  // a new one from loading and starting.
  for (int round = 0; round < 2; ++round) {
    LMRTestApplication t;
    ASSERT_TRUE(t.loaded());
    t.core()->start();
    t.loop().runUntilIdle();
    EXPECT_TRUE(t.app()->mainFrame()->isLoaded());
    // The engine goes while the test application `t` still exists, so `t` is later destroyed with
    // no engine left.
    LMRCore::destoryEngine();
    EXPECT_FALSE(LMRCore::Instance());
    EXPECT_FALSE(LMRAppContext::active());
  }
}

}  // namespace
