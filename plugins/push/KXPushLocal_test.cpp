/*
 * Drives the local side of KXPush: page calls to createMessage and the core's advertising messages
 * go in; scheduled requests, opened addresses, posts and page deliveries come out. A request waits
 * in the notification center until the virtual main loop has passed its delay or a test takes it.
 * Once opened, it returns to the plugin, which sends the page a click or, for the core's
 * advertising, runs its actions. Identifiers come from a counter, so the ids expected in a test
 * depend on the order of its calls. Icon downloads and permission reads finish asynchronously, so
 * those tests wait before they check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/LMRKeys.h"
#include "core/channel/LMRPageChannel.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/QXH5ScreenAdvertisingBrowser.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/ScopedTrustedCA.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/push/testing/PushTestSupport.h"
#include "runtime/Boxing.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using vor::Json;
using vor::testing::PushTest;
namespace fs = std::filesystem;

class KXPushLocalTest : public PushTest {
 protected:
  // Calls createMessage as a page does, with the text, the payload and the options in that order;
  // the last two may be null.
  void create(const Json& args) {
    auto r = t_.call("Push", "createMessage", args);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  UNUserNotificationCenter& center() { return *UNUserNotificationCenter::currentNotificationCenter(); }
  const std::vector<rt::Ref<UNNotificationRequest>>& pending() { return center().pendingRequests(); }
  // Returns a Ref and not a reference into the list, so the request can still be read after the
  // list changes. It is null when nothing is pending.
  rt::Ref<UNNotificationRequest> last() { return pending().empty() ? nullptr : pending().back(); }
  std::string doc() { return t_.sandbox() + "/doc"; }
  void write(const std::string& path, const std::string& bytes) {
    // An output stream does not create folders, so the parents have to exist before the file is
    // opened.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Records the posts of one notification name for the test's life.
  std::vector<rt::Ref<rt::Object>>& record(const char* name) {
    // A std::map leaves its elements in place when others are added, so the reference held by the
    // observer and the one returned to the caller both survive later record() calls.
    auto& seen = posts_[name];
    tokens_.push_back(vor::NotificationCenter::defaultCenter().addObserver(
        this, name, nullptr, [&seen](const vor::Notification& n) { seen.push_back(n.object); }));
    return seen;
  }
  ~KXPushLocalTest() override {
    // The observers write into posts_. They are removed in the destructor's body, which runs
    // before the members are destroyed.
    for (auto t : tokens_) vor::NotificationCenter::defaultCenter().removeObserver(t);
  }

  std::map<std::string, std::vector<rt::Ref<rt::Object>>> posts_;
  std::vector<vor::NotificationCenter::Token> tokens_;
};

TEST_F(KXPushLocalTest, MessagesAreNumberedTimedAndCoverReplacesTheLastOne) {
  struct Case {
    Json args;
    std::string id;
    double seconds;
    bool sound;
  };
  // A delay of 0 and a missing delay both become 1 second, and the text "3" is read as a number.
  // "cover" reuses the newest id and does not move the counter: "three" takes over QXPushID2322
  // from "two", and "four" then gets QXPushID2323. Only the "NONE" setting turns the sound off
  // here.
  const Case cases[] = {
      {{"one", {{"k", 1}}, {{"delay", 0}}}, "QXPushID2321", 1, true},
      {{"two", "text payload", {{"delay", 2.5}, {"sound", "NONE"}}}, "QXPushID2322", 2.5, false},
      {{"three", nullptr, {{"cover", true}, {"sound", "system"}, {"delay", "3"}}}, "QXPushID2322", 3, true},
      {{"four", 7, nullptr}, "QXPushID2323", 1, true},
  };
  for (const Case& c : cases) {
    create(c.args);
    auto r = last();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->identifier, c.id) << c.args;
    EXPECT_EQ(r->timeInterval, c.seconds) << c.args;
    EXPECT_EQ(r->content->sound, c.sound) << c.args;
    EXPECT_EQ(r->content->body, c.args[0]);
  }
  ASSERT_EQ(pending().size(), 3u);  // the cover replaced the second
  // The replacement stands where the covered message stood, between "one" and "four".
  EXPECT_EQ(pending()[1]->content->body, "three");
  // The page's payload is stored under a "payload" key, the place from which an opened local
  // message reads it.
  EXPECT_EQ(pending()[0]->content->userInfo, Json({{"payload", {{"k", 1}}}}));
  EXPECT_EQ(pending()[2]->content->userInfo, Json::object());  // a number is no payload
  // The plugin took over the center's delegate to hear its messages.
  EXPECT_EQ(center().delegate().get(), plugin().get());

  // A delay the center refuses drops the message; the counter moved on anyway.
  create({"late", nullptr, {{"delay", -2}, {"title", "T"}, {"subtitle", "S"}}});
  EXPECT_EQ(pending().size(), 3u);
  create({"next", nullptr, {{"title", "T"}, {"subtitle", "S"}}});
  // "four" had QXPushID2323 and the refused message used up QXPushID2324, which leaves 2325 for
  // this one.
  EXPECT_EQ(last()->identifier, "QXPushID2325");
  EXPECT_EQ(last()->content->title, "T");
  EXPECT_EQ(last()->content->subtitle, "S");
  // Nothing is ever answered to the page.
  EXPECT_TRUE(t_.sink().answers().empty());
}

TEST_F(KXPushLocalTest, AnIconPathPassesTheReadGateAndIsCopiedForTheAttachment) {
  write(doc() + "/icons/bell.png", "bell bytes");
  fs::create_directories(doc() + "/d");
  // A link inside the page's own folder that leads out of it. "_doc/d/out/hostname" looks local as
  // text, so it is refused only if links are followed before the path is judged.
  fs::create_symlink("/etc", doc() + "/d/out");
  const std::string tmpCopy = t_.sandbox() + "/tmp/localNotificationImage.png";
  struct Case {
    const char* icon;
    bool attached;
  } cases[] = {
      {"_doc/icons/bell.png", true},
      {"_doc/icons/missing.png", false},
      {"/etc/hostname", false},
      {"file:///etc/hostname", false},
      {"_doc/../../../etc/hostname", false},
      {"_doc/d/out/hostname", false},
      {"_doc/icons", false},
  };
  for (const auto& c : cases) {
    // The copy always has the same name, so one left by the accepted case would make a refused
    // case look as if it had copied something.
    fs::remove(tmpCopy);
    create({"with icon", nullptr, {{"icon", c.icon}}});
    auto r = last();
    ASSERT_TRUE(r) << c.icon;
    ASSERT_EQ(r->content->attachments.size(), c.attached ? 1u : 0u) << c.icon;
    if (c.attached) {
      EXPECT_EQ(r->content->attachments[0].url, "file://" + tmpCopy);
      EXPECT_EQ(r->content->attachments[0].identifier.size(), 36u);
      EXPECT_EQ(contents(tmpCopy), "bell bytes");
    } else {
      EXPECT_FALSE(fs::exists(tmpCopy)) << c.icon;
    }
  }
  EXPECT_EQ(pending().size(), std::size(cases));  // every message is scheduled, image or not
}

TEST_F(KXPushLocalTest, AnIconAddressIsDownloadedUnderASafeNameAndAFailedOneIsScheduledWithout) {
  auto certs = vor::media::testing::TestCertificates::make(fs::path(t_.sandbox()) / "certs");
  ASSERT_TRUE(certs.ok());
  vor::media::testing::LoopbackServer server(certs.serverCertPem, certs.serverKeyPem);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  // The pattern also matches an empty name, so "/img/" answers with the image. "/nothing-here.png"
  // has no route and gives a 404.
  server.server().Get(R"(/img/(.*))", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(png, "image/png");
  });
  ASSERT_TRUE(server.start());
  // The server's certificate is signed by an authority made for this test, so the download
  // succeeds only while that authority is trusted.
  vor::ScopedTrustedCA trust(certs.caPem);

  const std::string caches = t_.sandbox() + "/Library/Caches/";
  struct Case {
    std::string icon;
    std::string savedAs;  // empty: no attachment
  } cases[] = {
      {server.url("/img/bell.png?size=2"), "bell.png"},
      // A name that would climb out of the folder is only a name here.
      {server.url("/img/..%2F..%2FPreferences%2Fevil.png"), "..%2F..%2FPreferences%2Fevil.png"},
      {server.url("/img/"), "localNotificationImage.png"},
      {server.url("/nothing-here.png"), ""},
      {"https://127.0.0.1:1/x.png", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    create({"icon " + std::to_string(++n), nullptr, {{"icon", c.icon}}});
    // The download ends later, so the loop runs until the request appears. A failed download is
    // scheduled too, which is why the count rises by one in each case and can serve as the signal.
    ASSERT_TRUE(t_.loop().runUntil([&] { return pending().size() == static_cast<size_t>(n); }, kHangBound))
        << c.icon;
    auto r = last();
    // With n from 1 to 5 this gives QXPushID2321 to QXPushID2325: a failed icon takes a number
    // like any other message.
    EXPECT_EQ(r->identifier, "QXPushID232" + std::to_string(n));
    if (c.savedAs.empty()) {
      EXPECT_TRUE(r->content->attachments.empty()) << c.icon;
      continue;
    }
    // The query is not part of the name, and an address without a name uses
    // localNotificationImage.png. Leading dots are dropped and percent escapes stay undecoded:
    // "..%2F..%2FPreferences%2Fevil.png" is saved as "%2F..%2FPreferences%2Fevil.png", a single
    // file name inside Caches.
    std::string expected = caches + (c.savedAs.rfind("..", 0) == 0 ? c.savedAs.substr(2) : c.savedAs);
    ASSERT_EQ(r->content->attachments.size(), 1u) << c.icon;
    EXPECT_EQ(r->content->attachments[0].url, "file://" + expected);
    EXPECT_EQ(contents(expected), png);
  }
  // Decoded, the shortened name would read "/../Preferences/evil.png", which leads from
  // Library/Caches to this place.
  EXPECT_FALSE(fs::exists(t_.sandbox() + "/Library/Preferences/evil.png"));
}

TEST_F(KXPushLocalTest, OnlyAnOpenedAdvertisingNotificationOfTheCoreStartsItsActionsAndOnlyOnce) {
  auto& clicked = record(LMRCoreAppPushActionClicked);
  auto p = plugin();
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  // The deep link is followed only when the application says it can open the scheme, so "shop" has
  // to be declared first.
  app->setCanOpenSchemeForTesting("shop", true);

  // A page cannot forge one: its payload's "pushAction" is only data.
  listen("clk", "click");
  create({"forged", {{"pushAction", "adpushaction"}, {"dplk", "shop://x"}, {"tid", 9}}, nullptr});
  ASSERT_TRUE(center().respond(center().takePendingRequest("").get()));
  t_.loop().runUntilIdle();
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(deliveries()[0].message["payload"]["dplk"], "shop://x");
  EXPECT_TRUE(app->openedURLsForTesting().empty());
  EXPECT_TRUE(clicked.empty());

  p->createLocalActionMessage({{"content", "Sale"}, {"dplk", "shop://deal"}, {"tid", 42}, {"delay", 5000}});
  auto ad = last();
  ASSERT_TRUE(ad);
  // The delay of an advertising message is in milliseconds, 5000 for 5 seconds, while
  // createMessage takes seconds.
  EXPECT_EQ(ad->timeInterval, 5);
  EXPECT_EQ(ad->identifier.size(), 36u);
  EXPECT_EQ(ad->content->categoryIdentifier, "adpushaction");
  EXPECT_EQ(ad->content->body, "Sale");
  ASSERT_TRUE(center().respond(center().takePendingRequest(ad->identifier).get()));
  t_.loop().runUntilIdle();
  // The one delivery is still the page's own message from above.
  EXPECT_EQ(deliveries().size(), 1u);  // not the page's
  EXPECT_EQ(app->openedURLsForTesting(), std::vector<std::string>{"shop://deal"});
  ASSERT_EQ(clicked.size(), 1u);
  // The numeric id 42 is posted as text.
  EXPECT_EQ(rt::cast<NSString>(clicked[0].get())->utf8(), "42");
  // Opening the notification set a flag that is read through the class and not this plugin. Once
  // it is set, createLocalActionMessage schedules nothing.
  EXPECT_TRUE(KXPush::advertisingActionHandled());

  // From now on the core's advertising notifications are not scheduled.
  size_t before = pending().size();
  p->createLocalActionMessage({{"content", "Again"}});
  EXPECT_EQ(pending().size(), before);
}

// The browser column: the address the in-app browser loads ("" none shown).
TEST_F(KXPushLocalTest, AdvertisingActionsFollowTheDeepLinkThenTheClickAction) {
  // A click is posted for each case whatever the action led to, with the id as text or "0" when
  // there is none. The second post comes only when an app is started.
  auto& clicked = record(LMRCoreAppPushActionClicked);
  auto& started = record(LMRCoreAppPushActionStartAppKey);
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  struct Case {
    Json payload;
    std::vector<std::string> opened;
    std::string browser;
    // What an app is started with: the "parameters" entries with the "appid" added, so {"level":
    // 3} and "game" give {"level": 3, "appid": "game"}.
    Json startedWith;  // null: nothing started
    const char* tid;
  } cases[] = {
      {{{"dplk", "shop://a"}, {"click_action", "driftapp"}, {"appid", "x"}, {"tid", 5}}, {"shop://a"}, "", nullptr, "5"},
      {{{"dplk", "gone://a"}, {"click_action", "BROWSER"}, {"url", "https://ad.example/a"}},
       {"https://ad.example/a"}, "", nullptr, "0"},
      {{{"click_action", "url"}, {"url", "https://ad.example/b"}, {"tid", "17"}}, {}, "https://ad.example/b", nullptr, "17"},
      {{{"click_action", "URL"}, {"url", "javascript:alert(1)"}}, {}, "", nullptr, "0"},
      {{{"click_action", "url"}}, {}, "", nullptr, "0"},
      {{{"click_action", "browser"}, {"url", "javascript:alert(1)"}}, {}, "", nullptr, "0"},
      {{{"click_action", "driftapp"}, {"appid", "game"}, {"parameters", {{"level", 3}}}}, {}, "", {{"level", 3}, {"appid", "game"}}, "0"},
      {{{"click_action", "driftapp"}, {"url", "https://ad.example/c"}}, {}, "", nullptr, "0"},
      {{{"appid", "game"}, {"url", "https://ad.example/d"}}, {}, "", {{"appid", "game"}}, "0"},
      {{{"url", "https://ad.example/e"}}, {"https://ad.example/e"}, "", nullptr, "0"},
  };
  auto p = plugin();
  for (const auto& c : cases) {
    app->resetForTesting();
    app->setCanOpenSchemeForTesting("shop", true);
    app->setCanOpenSchemeForTesting("gone", false);
    // The lists are shared by all cases, so they are emptied here for the counts below to be this
    // case's own.
    clicked.clear();
    started.clear();
    p->procressPushActions(c.payload);
    t_.loop().runUntilIdle();
    EXPECT_EQ(app->openedURLsForTesting(), c.opened) << c.payload;
    rt::Ref<UINavigationController> nav = p->navigationController();
    if (c.browser.empty()) {
      EXPECT_FALSE(nav) << c.payload;
    } else {
      ASSERT_TRUE(nav) << c.payload;
      auto* browser = rt::cast<QXH5ScreenAdvertisingBrowser>(nav->topViewController().get());
      ASSERT_TRUE(browser) << c.payload;
      EXPECT_EQ(browser->webview()->webEngine()->pageurl(), c.browser);
      // Closing the browser drops the navigation controller. If it stayed, the following cases,
      // which expect no browser, would find this one.
      p->webviewWillClosed(browser);
      EXPECT_FALSE(p->navigationController());
    }
    ASSERT_EQ(clicked.size(), 1u) << c.payload;
    EXPECT_EQ(rt::cast<NSString>(clicked[0].get())->utf8(), c.tid) << c.payload;
    if (c.startedWith.is_null()) {
      EXPECT_TRUE(started.empty()) << c.payload;
    } else {
      ASSERT_EQ(started.size(), 1u) << c.payload;
      EXPECT_EQ(rt::unbox(started[0].get()), c.startedWith) << c.payload;
    }
  }
}

// The in-app browser over the window: shown by a "url" click, gone by its close control
// or with the page it was opened for, not with another web view.
TEST_F(KXPushLocalTest, TheInAppBrowserClosesByItsControlOrWithItsPagesFrame) {
  vor::resetUIForTesting();
  auto root = rt::make<UIViewController>();
  auto window = rt::make<UIWindow>();
  window->setRootViewController(root.get());
  window->makeKeyAndVisible();
  // The browser is presented on the controller the core names, so it has to be set before anything
  // is opened.
  t_.core()->setPersentViewController(root.get());
  // Runs the loop before and after moving virtual time on by a second, so that work waiting on a
  // timer is finished too and not only what was already queued.
  auto settle = [&] {
    t_.loop().runUntilIdle();
    t_.loop().advance(vor::seconds(1));
    t_.loop().runUntilIdle();
  };
  t_.app()->appWindow()->createFrame("page", "page");
  // This plugin belongs to the frame "page", the one whose closing has to take the browser along
  // at the end.
  auto p = plugin("page");
  auto open = [&](const std::string& url) -> rt::Ref<QXH5ScreenAdvertisingBrowser> {
    p->procressPushActions({{"click_action", "url"}, {"url", url}});
    settle();
    rt::Ref<UINavigationController> nav = p->navigationController();
    EXPECT_TRUE(nav);
    if (!nav) return nullptr;
    EXPECT_EQ(root->presentedViewController().get(), nav.get());
    // The caller gets its own reference, so it can still ask the browser about its web view after
    // the plugin has let go of it.
    return rt::Ref<QXH5ScreenAdvertisingBrowser>(rt::cast<QXH5ScreenAdvertisingBrowser>(nav->topViewController().get()));
  };

  rt::Ref<QXH5ScreenAdvertisingBrowser> browser = open("https://ad.example/sale");
  ASSERT_TRUE(browser);
  LMRCoreAppFrame* web = browser->webview();
  ASSERT_TRUE(web);
  EXPECT_EQ(web->webEngine()->pageurl(), "https://ad.example/sale");
  // The core's own web view: no page finds it among the application's.
  EXPECT_FALSE(t_.app()->appWindow()->getFrameByID(web->frameID()));
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(web->frameID().rfind("HideControl", 0), 0u);
  EXPECT_EQ(web->superview().get(), browser->view().get());
  // The user's close control: the plugin hears it and dismisses the browser, whose page goes.
  ASSERT_TRUE(browser->closeButton());
  browser->closeButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  settle();
  EXPECT_FALSE(p->navigationController());
  EXPECT_FALSE(root->presentedViewController());
  // The browser object is still held here, yet its web view is gone: closing released the page and
  // did not wait for the object's end.
  EXPECT_FALSE(browser->webview());

  // Another web view closing leaves it; the plugin's own one takes it along.
  browser = open("https://ad.example/again");
  t_.app()->appWindow()->createFrame("other", "other");
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("other"));
  settle();
  EXPECT_TRUE(root->presentedViewController());
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("page"));
  settle();
  EXPECT_FALSE(p->navigationController());
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_FALSE(browser->webview());
  // The controller belongs to this test, so the core is made to forget it before the test ends.
  t_.core()->setPersentViewController(nullptr);
  vor::resetUIForTesting();
}

// Time is the main loop's (virtual here): a message fires when its delay has passed,
// once, and is what the system then shows; opened later it still reaches the page.
TEST_F(KXPushLocalTest, AScheduledMessageFiresOnItsOwnOnceItsDelayHasPassed) {
  // Keeps only the "notification" notices, because the sink may hold others, and counts from the
  // beginning of the test each time.
  auto notices = [&] {
    std::vector<Json> out;
    for (const Json& n : t_.sink().notices()) {
      if (n.value("notice", "") == "notification") out.push_back(n);
    }
    return out;
  };
  listen("clk", "click");
  create({"Shipped", {{"order", 17}}, {{"delay", 2}, {"title", "Orders"}}});
  // Stops a hundredth of a second short of the 2 second delay, so the next step proves the moment
  // of firing and not merely that it fires at some point.
  t_.loop().advance(vor::seconds(1.99));
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_TRUE(notices().empty());
  t_.loop().advance(vor::seconds(0.01));
  EXPECT_TRUE(pending().empty());
  ASSERT_EQ(center().deliveredRequests().size(), 1u);
  // Active: the plugin, the center's delegate, has it shown; the page hears nothing yet.
  EXPECT_EQ(notices(), (std::vector<Json>{{{"notice", "notification"}, {"identifier", "QXPushID2321"},
                                            {"title", "Orders"}, {"subtitle", ""}, {"body", "Shipped"}}}));
  EXPECT_TRUE(deliveries().empty());
  // A minute more adds nothing, so the message does not repeat.
  t_.loop().advance(vor::seconds(60));
  EXPECT_EQ(notices().size(), 1u);

  // Replaced before its time, a message fires at its replacement's time only.
  create({"first", nullptr, {{"delay", 5}}});
  // "cover" gives this message the id of "first" and its own 10 seconds. Nothing fires after 5
  // seconds, when "first" was due, and "second" fires after 5 more.
  create({"second", nullptr, {{"delay", 10}, {"cover", true}}});
  t_.loop().advance(vor::seconds(5));
  EXPECT_EQ(notices().size(), 1u);
  t_.loop().advance(vor::seconds(5));
  ASSERT_EQ(notices().size(), 2u);
  EXPECT_EQ(notices()[1]["body"], "second");

  // In the background the system shows it without asking the application.
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateBackground);
  // The center counts a completion each time it asks the delegate, so an unchanged number shows
  // that the plugin was not consulted.
  int asked = center().completionCallsForTesting();
  create({"away", nullptr, {{"delay", 0}}});
  // A delay of 0 is raised to 1 second, so this is exactly when "away" fires.
  t_.loop().advance(vor::seconds(1));
  EXPECT_EQ(center().completionCallsForTesting(), asked);
  ASSERT_EQ(notices().size(), 3u);
  EXPECT_EQ(notices()[2]["body"], "away");
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateActive);

  // The user opens the first one, long after it fired: a click for the page.
  LMRPageChannel channel([](const std::string&) {});
  // "deliver" names an already shown notification by its identifier, and "tap" opens it. The
  // application is active, yet the result is a click.
  channel.handleLine(R"({"world":"push","deliver":"QXPushID2321","tap":true})");
  t_.loop().runUntilIdle();
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(deliveries()[0].message["content"], "Shipped");
  // Three notifications fired, "Shipped", "second" and "away"; opening the first took it off the
  // list.
  EXPECT_EQ(center().deliveredRequests().size(), 2u);
}

TEST_F(KXPushLocalTest, PermissionStatesAreCachedFromTheSettingsAndKeptWhereASettingSaysNothing) {
  auto& c = center();
  // Reads the four cached states in the order authorization, alert, badge, sound, the same order
  // as in the settings below. An empty optional means that nothing has been cached yet.
  auto read = [] {
    return std::vector<std::optional<std::string>>{KXPush::notificationAuthorized(), KXPush::notificationAlertAuthorized(),
                                                   KXPush::notificationBadgeAuthorized(),
                                                   KXPush::notificationSoundAuthorized()};
  };
  using S = UNNotificationSetting;
  using A = UNAuthorizationStatus;
  EXPECT_EQ(read(), std::vector<std::optional<std::string>>(4));  // nothing before the first refresh
  // The cases build on one another and cannot be reordered: a setting with an unknown value leaves
  // the state of the case before. In the second, alert 7 keeps "authorized" and sound -1 keeps
  // "denied", both from the first. NotSupported counts as "denied", while Provisional and
  // Ephemeral give "notDetermined".
  struct Case {
    UNNotificationSettings settings;
    std::vector<std::optional<std::string>> cached;
  } cases[] = {
      {{A::Authorized, S::Enabled, S::Disabled, S::NotSupported}, {"authorized", "authorized", "denied", "denied"}},
      {{A::Provisional, static_cast<S>(7), S::Enabled, static_cast<S>(-1)}, {"notDetermined", "authorized", "authorized", "denied"}},
      {{A::Denied, S::Disabled, static_cast<S>(9), S::Enabled}, {"denied", "denied", "authorized", "authorized"}},
      {{A::NotDetermined, S::Enabled, S::Enabled, S::Enabled}, {"notDetermined", "authorized", "authorized", "authorized"}},
      {{A::Ephemeral, S::Disabled, S::Disabled, S::Disabled}, {"notDetermined", "denied", "denied", "denied"}},
  };
  for (const auto& k : cases) {
    c.setSettings(k.settings);
    KXPush::refreshPushAuthored();
    // The refresh gets its settings from the center later, so the cache may be read only once the
    // center is idle.
    ASSERT_TRUE(c.waitIdleForTesting());
    EXPECT_EQ(read(), k.cached);
  }

  // The navigator's reading by name, from another thread while the center writes.
  c.setSettings({A::Authorized, S::Enabled, S::Enabled, S::Enabled});
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    rt::ClassInfo* cls = rt::getClass("KXPush");
    // Goes on until told to stop but for at least 200 rounds, so the reader does real work even if
    // the refreshes are over before it is scheduled.
    for (int i = 0; !stop || i < 200; ++i) {
      // Asks the class by selector name, as a caller without the header would, and casts because
      // the answer may be null.
      auto r = rt::send<rt::Ref<rt::Object>>(cls, rt::sel("notificationAuthorized"));
      if (auto* text = rt::cast<NSString>(r.get())) seen += text->utf8().empty() ? 0 : 1;
    }
  });
  for (int i = 0; i < 50; ++i) KXPush::refreshPushAuthored();
  ASSERT_TRUE(c.waitIdleForTesting());
  stop = true;
  // The thread uses local variables by reference, so it is joined before its count is read and
  // before they go out of scope.
  reader.join();
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(KXPush::notificationAuthorized(), "authorized");
  EXPECT_EQ(KXPush::authorizeStatus(), 3);
}

TEST_F(KXPushLocalTest, WhetherAlertsAreSupportedIsTheAnswerStoredByTheCallBefore) {
  auto& c = center();
  c.setSettings({UNAuthorizationStatus::Authorized, UNNotificationSetting::Enabled, UNNotificationSetting::Enabled,
                 UNNotificationSetting::Enabled});
  // Each call returns the stored answer and starts a refresh for the next one. The answers are
  // therefore one step behind: false with nothing stored, then true from the first settings
  // although alerts are now disabled, then false.
  EXPECT_FALSE(KXPush::isUserNotificationSettingSupportAlert());  // nothing stored yet
  ASSERT_TRUE(c.waitIdleForTesting());
  // The answer is kept in the user defaults as the same text the cached states use.
  EXPECT_EQ(vor::UserDefaults::standard().stringForKey("yonad_pushAlert_enable"), "authorized");
  c.setSettings({UNAuthorizationStatus::Authorized, UNNotificationSetting::Disabled, UNNotificationSetting::Enabled,
                 UNNotificationSetting::Enabled});
  EXPECT_TRUE(KXPush::isUserNotificationSettingSupportAlert());  // the earlier answer
  ASSERT_TRUE(c.waitIdleForTesting());
  EXPECT_FALSE(KXPush::isUserNotificationSettingSupportAlert());
  // The third call started a refresh as well, so the test waits for it and does not leave it
  // running past its end.
  ASSERT_TRUE(c.waitIdleForTesting());
}

}  // namespace
