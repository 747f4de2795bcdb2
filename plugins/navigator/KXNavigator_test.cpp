/*
 * Drives the navigator through page calls: a test sets up the application, window, device or
 * cookie store, calls an action with sync() or async(), and compares the encoded answer or the
 * state left behind. A delegate object holds the status bar and full-screen state that the core
 * asks for, so tests can set it and see what was written. Much other state is shared by the whole
 * process, so the fixture resets it after each test. Cookies also run against a jar that can be
 * held, and the shortcut page against a running HTTP server.
 */
#include "plugins/navigator/KXNavigator.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/net/H5Server.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/engine/LMRCallDispatcher.h"
#include "core/app/LMRAppWindow.h"
#include "core/base/LMRSysEvent.h"
#include "core/net/QXYonCookieManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIWindow.h"
#include "runtime/NSNumber.h"

namespace {

// The shell's side of the core's status-bar and full-screen questions.
class NavTestDelegate : public rt::Object {
  RT_DECLARE(NavTestDelegate)
  bool getStatusBarHidden() { return hidden; }
  // Full screen and the hidden status bar are one flag here, so what this writes is what
  // getStatusBarHidden answers next.
  void wantsFullScreen(bool on) { hidden = on; }
  int64_t getStatusBarStyle() { return style; }
  // Counting the calls shows whether the style was set at all, which the value alone cannot tell
  // when it stays the same.
  void setStatusBarStyle(int64_t s) {
    style = s;
    ++styleSets;
  }
  bool hidden = false;
  int64_t style = 0;
  int styleSets = 0;
};

}  // namespace

// The delegate is reached by selector, so the names must match exactly, including the colon of
// those that take an argument.
RT_DEFINE(NavTestDelegate, rt::Object, [](auto& b) {
  b.template method<&NavTestDelegate::getStatusBarHidden>("getStatusBarHidden")
      .template method<&NavTestDelegate::wantsFullScreen>("wantsFullScreen:")
      .template method<&NavTestDelegate::getStatusBarStyle>("getStatusBarStyle")
      .template method<&NavTestDelegate::setStatusBarStyle>("setStatusBarStyle:");
})

namespace {

class KXNavigatorTest : public ::testing::Test {
 protected:
  // The cookie store is one for the process, so it is emptied before the test as well as after it.
  KXNavigatorTest() : delegate_(rt::make<NavTestDelegate>()), t_(manifest(), "<html></html>", delegate_.get()) {
    QXYonCookieManager::sharedManager().deleteAllCookies();
  }
  // This body runs before the members are destroyed, so the application still exists while the
  // shared state goes back. The device type, the port and the UI singletons outlive the fixture,
  // and a value left in them would reach the next test.
  ~KXNavigatorTest() override {
    QXYonCookieManager::sharedManager().deleteAllCookies();
    KWDeviceOSInfo::setDeviceType(22);
    LMRCore::setShortcutServerPortForTesting(13131);
    UIApplication::sharedApplication()->resetForTesting();
    UIDevice::currentDevice()->resetForTesting();
  }
  static vor::Json manifest() { return {{"features", {{"Navigator", "KXNavigator"}}}}; }

  // The bytes of a synchronous call; "<none>" for no value.
  std::string sync(const std::string& action, vor::Json args = vor::Json::array()) {
    // The last argument makes the call synchronous. Success and value are separate: a failed call
    // is reported with its message, while a successful one may still hold no value.
    auto r = t_.call("Navigator", action, std::move(args), true);
    EXPECT_TRUE(r.ok()) << action << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() && *r ? **r : std::string("<none>");
  }
  void async(const std::string& action, vor::Json args = vor::Json::array()) {
    auto r = t_.call("Navigator", action, std::move(args));
    EXPECT_TRUE(r.ok()) << action << ": " << (r.ok() ? "" : r.error().message);
  }
  vor::Json syncJSON(const std::string& action) { return vor::Json::parse(sync(action)); }

  // The orientation is stored before the event goes out, so whoever handles the event reads the
  // new value. The numbers are those of UIInterfaceOrientation: 1 portrait, 2 upside down, 3 and 4
  // landscape.
  void setOrientation(int64_t o) {
    UIApplication::sharedApplication()->setStatusBarOrientation(static_cast<UIInterfaceOrientation>(o));
    t_.core()->handleSysEventOnInstance(LMRSysEventOrientationChange, nullptr);
  }
  rt::Ref<UIWindow> keyWindowWithInsets(UIEdgeInsets insets) {
    auto w = rt::make<UIWindow>();
    w->makeKeyAndVisible();
    w->setSafeAreaInsets(insets);
    return w;
  }

  // Declared before t_, so it is built first and destroyed last; the application gets only a raw
  // pointer to it.
  rt::Ref<NavTestDelegate> delegate_;
  LMRTestApplication t_;
};

TEST_F(KXNavigatorTest, OrientationAndStatusBarHeightTables) {
  // The degrees come back as a bare number without quotes, and orientation 4 gives -90, not 270.
  for (auto [o, degrees] : std::vector<std::pair<int64_t, std::string>>{{1, "0"}, {2, "180"}, {3, "90"}, {4, "-90"}}) {
    setOrientation(o);
    EXPECT_EQ(sync("getOrientation"), degrees) << o;
  }
  setOrientation(1);

  // With no window, or a top inset of 0, the height comes from the device model, 44 or 20. A
  // larger inset wins over the model and loses its fraction: model 10 alone gives 20, but with an
  // inset of 47.5 it gives 47.
  struct Row {
    std::optional<double> top;  // the root view's top inset; none: no window
    int model;
    std::string height;
  } rows[] = {{std::nullopt, 20, "44"}, {std::nullopt, 10, "20"}, {0.0, 16, "44"}, {0.0, 31, "20"},
              {47.5, 10, "47"},         {20.0, 22, "20"}};
  for (const Row& r : rows) {
    UIApplication::sharedApplication()->resetForTesting();
    rt::Ref<UIWindow> w = r.top ? keyWindowWithInsets({*r.top, 0, 0, 0}) : nullptr;
    KWDeviceOSInfo::setDeviceType(r.model);
    EXPECT_EQ(sync("getStatusbarHeight"), r.height) << (r.top ? *r.top : -1) << " model " << r.model;
  }
}

// The first four values follow the application's modes, the device ones do not. In portrait, top
// mode 2 gives up the top only when the status bar is immersed and the application is not full
// screen: with an inset of 47, top is then 0 while deviceTop stays 47. Full screen, no immersion
// or mode 1 each bring top back to 47.
TEST_F(KXNavigatorTest, SafeAreaTable) {
  const UIEdgeInsets notchPortrait{47, 0, 34, 0}, notchLandscape{0, 47, 21, 47}, plain{20, 0, 0, 0};
  struct Row {
    const char* what;
    int64_t orientation;
    UIEdgeInsets window;
    // In the order top, left, bottom, right. {0, 2, 2, 2} gives up both sides and the bottom, so
    // 47, 21 and 47 become 0 while their device values stay.
    LMRSafeArea modes;
    // In the landscape rows the top is 0 unless a pad's frame has a title bar. It is then 20, even
    // where the window's inset is 24, and top mode 2 takes it back to 0.
    bool pad, title, immersed, fullScreen;
    std::vector<double> expected;  // top, left, bottom, right, deviceTop, deviceLeft, deviceBottom, deviceRight
  } rows[] = {
      {"portrait, no notch", 1, plain, {}, false, false, false, false, {20, 0, 0, 0, 20, 0, 0, 0}},
      {"portrait, notch", 1, notchPortrait, {}, false, false, false, false, {47, 0, 34, 0, 47, 0, 34, 0}},
      {"upside down, notch, bottom mode 2", 2, notchPortrait, {0, 0, 2, 0}, false, false, false, false,
       {47, 0, 0, 0, 47, 0, 34, 0}},
      {"portrait, notch, immersed, top 2", 1, notchPortrait, {2, 0, 0, 0}, false, false, true, false,
       {0, 0, 34, 0, 47, 0, 34, 0}},
      {"... but full screen", 1, notchPortrait, {2, 0, 0, 0}, false, false, true, true, {47, 0, 34, 0, 47, 0, 34, 0}},
      {"... not immersed", 1, notchPortrait, {2, 0, 0, 0}, false, false, false, false, {47, 0, 34, 0, 47, 0, 34, 0}},
      {"... top mode 1", 1, notchPortrait, {1, 0, 0, 0}, false, false, true, false, {47, 0, 34, 0, 47, 0, 34, 0}},
      {"landscape, notch", 3, notchLandscape, {}, false, false, false, false, {0, 47, 21, 47, 0, 47, 21, 47}},
      {"landscape, notch, side modes 2", 4, notchLandscape, {0, 2, 2, 2}, false, false, false, false,
       {0, 0, 0, 0, 0, 47, 21, 47}},
      {"landscape, notch, pad title", 3, {24, 47, 21, 47}, {}, true, true, false, false,
       {20, 47, 21, 47, 24, 47, 21, 47}},
      {"landscape, notch, pad title, top 2", 3, {24, 47, 21, 47}, {2, 0, 0, 0}, true, true, false, false,
       {0, 47, 21, 47, 24, 47, 21, 47}},
      {"landscape, pad without title", 3, {24, 0, 0, 0}, {}, true, false, false, false, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"landscape, no notch, pad title", 4, {24, 0, 0, 0}, {}, true, true, false, false, {20, 0, 0, 0, 20, 0, 0, 0}},
      {"landscape, no notch, phone title", 4, {24, 0, 0, 0}, {}, false, true, false, false, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"fractional insets", 1, {47.5, 0, 33.25, 0}, {}, false, false, false, false,
       {47.5, 0, 33.25, 0, 47.5, 0, 33.25, 0}},
  };
  const char* keys[] = {"top", "left", "bottom", "right", "deviceTop", "deviceLeft", "deviceBottom", "deviceRight"};
  for (const Row& r : rows) {
    // Each row writes all of its settings, so none carries over from the row before. The reset
    // comes first because the orientation and the key window belong to the application it resets.
    UIApplication::sharedApplication()->resetForTesting();
    setOrientation(r.orientation);
    rt::Ref<UIWindow> w = keyWindowWithInsets(r.window);
    t_.app()->appInfo()->setSafearea(r.modes);
    // Mode 2 is the immersed status bar, the one isImmersedStatusbar reports.
    t_.app()->setStatusBarMode(r.immersed ? 2 : 0);
    delegate_->hidden = r.fullScreen;
    UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(r.pad ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone);
    t_.app()->mainFrame()->setTitleNViewAppendStatusbarHeight(r.title);
    vor::Json got = syncJSON("getSafeAreaInsets");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[keys[i]].get<double>(), r.expected[i]) << r.what << ": " << keys[i];
  }
  // Whole values come as whole numbers, in this order.
  EXPECT_EQ(sync("getSafeAreaInsets"),
            R"({"top":47.5,"left":0,"bottom":33.25,"right":0,"deviceTop":47.5,"deviceLeft":0,"deviceBottom":33.25,)"
            R"("deviceRight":0})");
}

// Words are trimmed and compared without regard to case. Both black styles and "light" give 1, the
// default style and "dark" give 0. An unknown word, a number or a covered bar leaves the
// delegate's style alone, which the count of 0 sets proves.
TEST_F(KXNavigatorTest, StatusBarStyleWords) {
  struct Row {
    vor::Json word;
    int64_t before;
    bool barVisible;
    int64_t after;
    int sets;
  } rows[] = {
      {" uistatusbarstyledefault ", 1, false, 0, 1},
      {"UIStatusBarStyleBlackOpaque", 0, false, 1, 1},
      {"UIStatusBarStyleBlackTranslucent", 0, false, 1, 1},
      {"LIGHT", 0, false, 1, 1},
      {"dark", 1, false, 0, 1},
      {"purple", 1, false, 1, 0},
      {42, 1, false, 1, 0},
      {"dark", 1, true, 1, 0},
  };
  for (const Row& r : rows) {
    delegate_->style = r.before;
    delegate_->styleSets = 0;
    // The core's style is 0 or 1 in these rows, so a -1 that is still there afterwards shows that
    // nothing was copied to the application.
    t_.app()->setStatusBarStyle(-1);
    // A visible bar on the core's window covers the status bar, and the last row needs this to see
    // a valid word ignored. A new window for each row keeps that flag from carrying over.
    auto window = rt::make<LMRCoreWindow>();
    window->setBarVisble(r.barVisible);
    t_.core()->setCoreWindow(window);
    async("setStatusBarStyle", vor::Json::array({r.word}));
    EXPECT_EQ(delegate_->style, r.after) << r.word;
    EXPECT_EQ(delegate_->styleSets, r.sets) << r.word;
    // An unknown word still copies the core's style; a covered bar changes nothing.
    EXPECT_EQ(t_.app()->statusBarStyle(), r.barVisible || !r.word.is_string() ? -1 : r.after) << r.word;
    EXPECT_EQ(sync("getStatusBarStyle"), r.after == 0 ? "\"dark\"" : "\"light\"") << r.word;
  }
  // Without a core window the mode alone decides. Further down, a visible bar on the core's window
  // overrules the same mode 2.
  t_.core()->setCoreWindow(nullptr);
  t_.app()->setStatusBarMode(2);
  EXPECT_EQ(sync("isImmersedStatusbar"), "true");
  auto covered = rt::make<LMRCoreWindow>();
  covered->setBarVisble(true);
  t_.core()->setCoreWindow(covered);
  EXPECT_EQ(sync("isImmersedStatusbar"), "false");
}

TEST_F(KXNavigatorTest, StatusBarBackgroundNotchStyleAndSimulator) {
  EXPECT_EQ(sync("getStatusBarBackground"), "null");
  // The colour is read back in lower-case hex, while the window keeps it with its alpha in the
  // lowest byte: #FF8000 becomes 0xff8000ff.
  async("setStatusBarBackground", vor::Json::array({"#FF8000"}));
  EXPECT_EQ(sync("getStatusBarBackground"), "\"#ff8000\"");
  ASSERT_TRUE(t_.app()->appWindow()->statusbarColor());
  EXPECT_EQ(t_.app()->appWindow()->statusbarColor()->rgba8(), 0xff8000ffu);
  // A text that is no colour and a value that is no text must both leave the earlier colour in
  // place.
  async("setStatusBarBackground", vor::Json::array({"not a colour"}));
  async("setStatusBarBackground", vor::Json::array({7}));
  EXPECT_EQ(sync("getStatusBarBackground"), "\"#ff8000\"");

  // Model 10 does not count as a notch model, so the insets decide: a top of 20 is no notch, a top
  // of 47 is one. Model 25 counts by its type and answers true even with the plain top of 20.
  KWDeviceOSInfo::setDeviceType(10);
  rt::Ref<UIWindow> w = keyWindowWithInsets({20, 0, 0, 0});
  EXPECT_EQ(sync("hasNotchInScreen"), "false");
  w->setSafeAreaInsets({47, 0, 34, 0});
  EXPECT_EQ(sync("hasNotchInScreen"), "true");
  KWDeviceOSInfo::setDeviceType(25);
  w->setSafeAreaInsets({20, 0, 0, 0});
  EXPECT_EQ(sync("hasNotchInScreen"), "true");

  EXPECT_EQ(sync("getUiStyle"), "\"light\"");
  w->setOverrideUserInterfaceStyle(UIUserInterfaceStyleDark);
  EXPECT_EQ(sync("getUiStyle"), "\"dark\"");
  // Interface styles came with iOS 13, so on 11.4 the answer is "light" although the window still
  // overrides to dark.
  UIDevice::currentDevice()->setSystemVersionForTesting("11.4");
  EXPECT_EQ(sync("getUiStyle"), "\"light\"");
  EXPECT_EQ(sync("isSimulator"), "false");
}

TEST_F(KXNavigatorTest, FullScreenSendsTheSystemEvent) {
  EXPECT_EQ(sync("isFullScreen"), "false");
  // Only a number or a boolean counts as a flag. A text (even "1"), an object, a null or a missing
  // argument must not send the event, so the log stays empty.
  for (vor::Json bad : {vor::Json("1"), vor::Json::object(), vor::Json()}) async("setFullscreen", vor::Json::array({bad}));
  async("setFullscreen", vor::Json::array());
  EXPECT_TRUE(t_.core()->sysEventLogForTesting().empty());

  async("setFullscreen", vor::Json::array({1}));
  EXPECT_EQ(sync("isFullScreen"), "true");
  async("setFullscreen", vor::Json::array({false}));
  EXPECT_EQ(sync("isFullScreen"), "false");
  // Each accepted call sends one event, in call order, and the refused ones above left no trace.
  // The flag travels as an NSNumber, so the page's 1 and its false arrive as 1 and 0.
  const auto& log = t_.core()->sysEventLogForTesting();
  ASSERT_EQ(log.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(log[i].event, LMRSysEventFullScreen);
    auto* n = rt::cast<NSNumber>(log[i].object.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->longLongValue(), i == 0 ? 1 : 0);
  }
}

TEST_F(KXNavigatorTest, SplashClosesAfterATenthOfASecondAndBackgroundIsReported) {
  auto container = rt::make<UIView>(CGRect{{0, 0}, {390, 844}});
  // The container is handed over as a raw pointer, so the local reference must live as long as the
  // test uses it.
  t_.core()->setContainerView(container.get());
  t_.core()->showLoadingPage();
  EXPECT_EQ(sync("hasSplashscreen"), "true");
  // Closing only starts a delay of 0.1 seconds: the splash is still reported after 0.09 seconds
  // and is gone after 0.11.
  async("closeSplashscreen");
  t_.loop().advance(vor::seconds(0.09));
  EXPECT_EQ(sync("hasSplashscreen"), "true");
  t_.loop().advance(vor::seconds(0.02));
  EXPECT_EQ(sync("hasSplashscreen"), "false");

  EXPECT_EQ(sync("isBackground"), "false");
  LMRCore::handleSysEvent(LMRSysEventEnterBackground, nullptr);
  EXPECT_EQ(sync("isBackground"), "true");
  LMRCore::handleSysEvent(LMRSysEventEnterForeground, nullptr);
  EXPECT_EQ(sync("isBackground"), "false");
}

TEST_F(KXNavigatorTest, UserAgent) {
  EXPECT_EQ(sync("getUserAgent"), "");
  // The rows build on each other, so their order matters: a refused value leaves the agent of the
  // row before. With the check on, the application's suffix is added unless the text already has
  // it. "no" and 0 turn the check off, while an object as check falls back to the default, yes. A
  // text with line breaks is refused, and so is a number.
  struct Row {
    vor::Json args;
    std::string agent;
  } rows[] = {
      {{"Mozilla/5.0 Page"}, "Mozilla/5.0 Page Vorland/1.0"},
      {{"Mozilla/5.0 Page", false}, "Mozilla/5.0 Page"},
      {{"Plain", "no"}, "Plain"},
      {{"Plain", 0}, "Plain"},
      {{"Mine Vorland/1.0", true}, "Mine Vorland/1.0"},
      {{"Kept", vor::Json::object()}, "Kept Vorland/1.0"},
      {{"Bad\r\nX-Injected: 1", false}, "Kept Vorland/1.0"},
      {{42}, "Kept Vorland/1.0"},
  };
  for (const Row& r : rows) {
    // The answer is null whether the agent was taken or refused, so only reading it back shows the
    // difference.
    EXPECT_EQ(sync("setUserAgent", r.args), "null") << r.args;
    EXPECT_EQ(sync("getUserAgent"), r.agent) << r.args;
  }
}

TEST_F(KXNavigatorTest, Cookies) {
  const std::string url = "https://shop.example.com/cart/list";
  auto set = [&](const std::string& u, const std::string& text) { async("setCookie", vor::Json::array({u, text})); };
  auto get = [&](const std::string& u) { return sync("getCookie", vor::Json::array({u})); };

  EXPECT_EQ(get(url), "null");
  set("https://root.test/", "r=1");
  EXPECT_EQ(get("https://root.test/"), "r=1");
  // A URL without a path counts as "/", which is also the default path the cookie got.
  EXPECT_EQ(get("https://root.test"), "r=1");
  set(url, "a=1");
  set(url, "b=2; Path=/");
  EXPECT_EQ(get(url), "a=1; b=2");
  // "a" has the URL's folder as its path.
  EXPECT_EQ(get("https://shop.example.com/other"), "b=2");
  // A cookie set without Domain belongs to its own host only, so a sibling host under example.com
  // gets nothing.
  EXPECT_EQ(get("https://other.example.com/cart/x"), "null");

  set(url, "sid=secret; HttpOnly; Path=/");
  set(url, "tls=1; Secure; Path=/");
  set(url, "wide=1; Domain=.example.com; Path=/");
  set(url, "foreign=1; Domain=evil.test");
  // Four were set but only two show: "sid" is HttpOnly and kept from the page, and "foreign" names
  // a domain that the URL does not belong to.
  EXPECT_EQ(get(url), "a=1; b=2; tls=1; wide=1");
  // Plain http leaves out the Secure cookie "tls". The www host below gets only "wide", the one
  // set with a Domain that covers it.
  EXPECT_EQ(get("http://shop.example.com/cart/x"), "a=1; b=2; wide=1");
  EXPECT_EQ(get("http://www.example.com/"), "wide=1");

  // Without a host there is nothing to match, so a read gives null and a set must not store its
  // cookie anywhere.
  for (vor::Json bad : {vor::Json("not a url"), vor::Json(""), vor::Json(3), vor::Json()}) {
    EXPECT_EQ(sync("getCookie", vor::Json::array({bad})), "null") << bad;
    async("setCookie", vor::Json::array({bad, "x=1"}));
  }
  // A cookie that is a number, one that is missing and a text without "=" must all leave the list
  // as it was.
  async("setCookie", vor::Json::array({url, 5}));
  async("setCookie", vor::Json::array({url}));
  async("setCookie", vor::Json::array({url, "novalue"}));
  EXPECT_EQ(get(url), "a=1; b=2; tls=1; wide=1");

  // Replacing and lapsing.
  set(url, "b=3; Path=/");
  set(url, "a=gone; Max-Age=0");
  // A cookie is replaced when name, domain and path agree, so b changes from 2 to 3 without a
  // second entry. "a" can be removed without naming a path because both calls came from the same
  // URL and so got the same default path.
  EXPECT_EQ(get(url), "b=3; tls=1; wide=1");

  set(url, "kept=1; Path=/; Max-Age=3600");
  set(url, "dated=1; Path=/; Expires=Wed, 01 Jan 2098 00:00:00 GMT");
  // A cookie with neither Max-Age nor Expires belongs to the session, so "b", "tls" and "wide" go
  // and the two dated ones stay.
  async("removeSessionCookie");
  EXPECT_EQ(get(url), "kept=1; dated=1");

  set(url, "sid=secret; HttpOnly; Path=/");
  set("https://b.test/", "other=1");
  async("removeCookie", vor::Json::array({url}));
  EXPECT_EQ(get(url), "null");
  // HttpOnly ones went too.
  EXPECT_TRUE(QXYonCookieManager::sharedManager().cookiesForURL(url).empty());
  // Removal by URL stops at what that URL would be sent, so the other host's cookie stays until
  // everything is removed.
  EXPECT_EQ(get("https://b.test/"), "other=1");
  async("removeAllCookie");
  EXPECT_EQ(get("https://b.test/"), "null");
}

// The browser's jar as the store: it answers once let go (a busy browser), and then
// either answers or has ended (every call fails from then on).
class HeldJar : public QXYonCookieStore {
 public:
  // No value means that the jar could not answer, which the caller must be able to tell from an
  // empty list of cookies.
  std::optional<std::vector<QXYonCookie>> all() override {
    std::unique_lock<std::mutex> g = pass();
    if (ended_) return std::nullopt;
    return cookies_;
  }
  // The old entry goes first, so setting a cookie again replaces it instead of leaving two. False
  // means that the browser has ended and nothing was stored.
  bool set(const QXYonCookie& cookie) override {
    std::unique_lock<std::mutex> g = pass();
    if (ended_) return false;
    erase(cookie);
    cookies_.push_back(cookie);
    return true;
  }
  bool remove(const QXYonCookie& cookie) override {
    std::unique_lock<std::mutex> g = pass();
    if (ended_) return false;
    erase(cookie);
    return true;
  }
  bool clear() override {
    std::unique_lock<std::mutex> g = pass();
    if (ended_) return false;
    cookies_.clear();
    return true;
  }
  // From here on each call into the jar stops in pass() until release().
  void hold() {
    std::lock_guard<std::mutex> g(m_);
    held_ = true;
  }
  // Both flags change under one lock before the waiting calls wake, so a call that was held sees
  // at once whether the browser has ended.
  void release(bool ended) {
    std::lock_guard<std::mutex> g(m_);
    held_ = false;
    ended_ = ended;
    cv_.notify_all();
  }
  // pass() counts under the lock and gives the lock up only while it waits, so a value above 0
  // means that a call is held or just being let go.
  size_t waiting() {
    std::lock_guard<std::mutex> g(m_);
    return waiting_;
  }

 private:
  // Returns with the mutex locked, and callers must keep that lock while they touch ended_ or
  // cookies_. The wait itself frees the mutex, so hold(), release() and waiting() can run while a
  // call is stopped here.
  std::unique_lock<std::mutex> pass() {
    std::unique_lock<std::mutex> g(m_);
    ++waiting_;
    cv_.wait(g, [&] { return !held_; });
    --waiting_;
    return g;
  }
  // Needs m_ held. Name, domain and path together identify a cookie; its value does not count.
  void erase(const QXYonCookie& c) {
    std::erase_if(cookies_, [&](const QXYonCookie& k) { return k.name == c.name && k.domain == c.domain && k.path == c.path; });
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, ended_ = false;
  size_t waiting_ = 0;
  std::vector<QXYonCookie> cookies_;
};

// Cookie changes never hold the main thread while the browser's jar is slow to answer;
// a page's read waits for them (on its own thread) and answers once, also when the
// jar's browser ended meanwhile.
TEST_F(KXNavigatorTest, CookieActionsNeverWaitForTheJar) {
  struct Case {
    const char* name;
    bool ended;
  };
  const std::string url = "https://shop.example.com/cart";
  for (const Case& c : {Case{"the jar answers", false}, Case{"the jar's browser ends", true}}) {
    SCOPED_TRACE(c.name);
    QXYonCookieManager& store = QXYonCookieManager::sharedManager();
    // Emptied before the jar is attached, so the second case does not start with the cookies of
    // the first.
    store.deleteAllCookies();
    auto jar = std::make_shared<HeldJar>();
    store.attachStore(jar);
    // The store is shared by the process, so it must drop this jar whenever the case is left;
    // later cases and tests would otherwise go on using it.
    struct Detach {
      ~Detach() { QXYonCookieManager::sharedManager().detachStore(); }
    } detach;
    jar->hold();
    // Played in this order, the changes leave a=1 and c=3 for the URL: "b" is set and then lapses,
    // and the other host's cookie is set and removed. Out of order, "b" could survive.
    const std::pair<const char*, vor::Json> changes[] = {
        {"setCookie", vor::Json::array({url, "a=1; Path=/"})},
        {"setCookie", vor::Json::array({url, "b=2; Path=/"})},
        {"setCookie", vor::Json::array({"https://other.test/", "o=1"})},
        {"removeCookie", vor::Json::array({"https://other.test/"})},
        {"setCookie", vor::Json::array({url, "b=gone; Path=/; Max-Age=0"})},
        {"setCookie", vor::Json::array({url, "c=3; Path=/"})},
    };
    // The jar stays held (a change that waited for it would hang here) until the main
    // thread has visibly moved on: every change returned and another call answered.
    for (const auto& [action, args] : changes) async(action, args);
    EXPECT_NE(sync("getUserAgent"), "<none>") << "another page call meanwhile";
    // Makes sure that a change is really stopped inside the jar; otherwise the wait checked below
    // might have nothing to wait for.
    EXPECT_TRUE(t_.loop().runUntil([&] { return jar->waiting() > 0; }, vor::kTestHangBound)) << "nothing reached the jar";

    // The page's read, on its own thread as pages make them.
    std::atomic<int> answers{0};
    // A plain string is enough: it is written before the count goes up and read only after the
    // page thread has been joined.
    std::string value;
    std::thread page([&] {
      LMRCallDispatcher::dispatch(t_.app(), {"Navigator", "getCookie", vor::Json::array({url}), t_.mainFrameID(), LMRCallMode::Sync, "a test"},
                                  [&](LMRCallResult r) {
                                    value = r.ok() && *r ? **r : "<none>";
                                    ++answers;
                                  });
    });
    // The condition never holds, so the loop runs for the full 100 milliseconds. It has to run
    // because the read hops to the main thread first, and only then can it be seen waiting for the
    // queued changes.
    t_.loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(answers.load(), 0) << "the read did not wait for the changes before it";
    jar->release(c.ended);
    // The loop runs until the answer is in, and only then is the thread joined. Joining first
    // could hang, since the read may still need the main thread.
    EXPECT_TRUE(t_.loop().runUntil([&] { return answers.load() > 0; }, vor::kTestHangBound));
    page.join();
    EXPECT_EQ(answers.load(), 1);
    // Both cases expect the same value: when the browser ends, the changes made before the read
    // must not be lost with it.
    EXPECT_EQ(value, "a=1; c=3");
  }
}

TEST_F(KXNavigatorTest, CookieActionsCalledSynchronouslyStillRunInOrder) {
  // A page calling an action that answers nothing synchronously: it runs on the main
  // thread and the page gets no value.
  EXPECT_EQ(sync("setCookie", vor::Json::array({"https://a.test/", "x=1"})), "<none>");
  // The set gave no sign of being done when it returned, yet the read finds the cookie, because it
  // waits behind the change on the same queue.
  EXPECT_EQ(sync("getCookie", vor::Json::array({"https://a.test/"})), "x=1");
}

TEST_F(KXNavigatorTest, Signature) {
  std::string profile = t_.appDir() + "/embedded.mobileprovision";
  // The expected answer is the digest in lower-case hex, inside the quotes of an encoded string.
  auto md5 = [](const std::string& s) { return "\"" + vor::hexEncode(vor::md5(s)) + "\""; };
  // Without a profile and without a bundle id.
  EXPECT_EQ(sync("getSignature"), "\"\"");
  t_.app()->setInfoPlist({{"CFBundleIdentifier", "com.vorland.app"}});
  EXPECT_EQ(sync("getSignature"), md5("com.vorland.app"));

  // Once the profile file is there it decides alone: without a usable identifier in it the answer
  // is "", although the bundle id set above is still present. The text up to the first dot is
  // dropped, so TEAM.com.x.y is hashed as com.x.y. The first key wins when there are two, and its
  // value must be a string element.
  struct Row {
    std::string text;
    std::string expected;
  } rows[] = {
      {"\x30\x82" "binary\n<key>application-identifier</key>\n<string>TEAM.com.x.y</string>\n", md5("com.x.y")},
      {"<key>application-identifier</key>\r\n\t<string>AB12.com.z</string>\r\n<key>application-identifier</key>\n"
       "<string>T.other</string>",
       md5("com.z")},
      {"<key>application-identifier</key>\n<string>NODOT</string>\n", "\"\""},
      {"<key>application-identifier</key>\n<data>TEAM.com.x.y</data>\n", "\"\""},
      {"<key>application-identifier</key>", "\"\""},
      {"<key>team</key>\n<string>TEAM.com.x.y</string>\n", "\"\""},
      {"", "\"\""},
  };
  for (const Row& r : rows) {
    // The temporary stream replaces the previous row's file and closes it at the end of the
    // statement, so the text is complete before the signature is read. Binary mode keeps the line
    // ends as written.
    std::ofstream(profile, std::ios::binary) << r.text;
    EXPECT_EQ(sync("getSignature"), r.expected) << r.text;
  }
}

// The shortcut's options as the opened URL carries them.
vor::Json shortcutOptions(const std::string& url) {
  size_t q = url.find('?');
  if (q == std::string::npos) return nullptr;
  // The whole query is one percent-encoded JSON text, not name and value pairs, so it is decoded
  // in one piece before it is parsed.
  auto decoded = vor::percentDecode(url.substr(q + 1));
  return decoded ? vor::Json::parse(*decoded) : vor::Json();
}

class KXNavigatorShortcutTest : public KXNavigatorTest {
 protected:
  KXNavigatorShortcutTest() {
    // A free port, through the same server the core runs.
    H5Server probe;
    // Port 0 lets the system choose a free port. The probe must stop before the core uses the
    // number, or the core's own server could not listen there.
    auto port = probe.start(0);
    EXPECT_TRUE(port.ok());
    port_ = port.ok() ? port.value() : 0;
    probe.stop();
    LMRCore::setShortcutServerPortForTesting(port_);
  }
  const std::vector<std::string>& opened() { return UIApplication::sharedApplication()->openedURLsForTesting(); }
  int port_ = 0;
};

TEST_F(KXNavigatorShortcutTest, OpensTheServedPageWithTheOptionsAndAnswersStatusTwo) {
  // "odd" holds characters that would end or split a query if they went in raw, such as &, # and
  // %, and one outside ASCII. Getting it back unchanged shows that all of them were encoded.
  async("createShortcut", vor::Json::array({{{"name", "Shop"}, {"odd", "50%41 & ?#[]/+ é"}}, "s1"}));
  auto answers = t_.sink().answersFor("s1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].text, R"({"status":2,"message":{"result":"unknown","sure":false},"keepCallback":false})");
  ASSERT_EQ(opened().size(), 1u);
  std::string prefix = "http://127.0.0.1:" + std::to_string(port_) + "/mKsHotCut.html?";
  ASSERT_EQ(opened()[0].substr(0, prefix.size()), prefix);
  // The search starts behind the prefix, whose colon, slashes and question mark would otherwise
  // count as hits. After it, only unreserved characters and percent escapes may follow.
  EXPECT_EQ(opened()[0].find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%", prefix.size()),
            std::string::npos);
  EXPECT_EQ(shortcutOptions(opened()[0]),
            (vor::Json{{"name", "Shop"}, {"odd", "50%41 & ?#[]/+ é"}, {"appid", "testapp"}}));
  EXPECT_TRUE(t_.core()->isCreateShortCut());

  // The page is there on the loopback address while the user adds the shortcut.
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/mKsHotCut.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("Add to Home Screen"), std::string::npos);
  // The server does not act as a general file server: another path gets 404, and a POST to the
  // page itself gets 405.
  auto missing = client.Get("/index.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(client.Post("/mKsHotCut.html", "x", "text/plain")->status, 405);

  // Back in the application: no longer needed.
  LMRCore::handleSysEvent(LMRSysEventEnterForeground, nullptr);
  // Entering the foreground stops the server, so the same request that worked above now gets no
  // response, which httplib reports as a false result.
  EXPECT_FALSE(t_.core()->isShortcutServerRunningForTesting());
  EXPECT_FALSE(client.Get("/mKsHotCut.html"));
}

TEST_F(KXNavigatorShortcutTest, DriftApplicationOptions) {
  t_.app()->setIsDriftApp(true);
  t_.app()->appSetting()->setIsTestVersion(true);
  async("createShortcut", vor::Json::array({vor::Json::object(), "s1"}));
  ASSERT_EQ(opened().size(), 1u);
  // With empty options from the page, the name and the icon come from the application. "testver"
  // goes with the test-version setting made above.
  EXPECT_EQ(shortcutOptions(opened()[0]), (vor::Json{{"appid", "testapp"},
                                                     {"stream", true},
                                                     {"name", "Test application"},
                                                     {"icon", t_.app()->workRootPath() + "/icon.png"},
                                                     {"testver", true}}));
  // The page's own name and icon stay; a page cannot change the application id.
  async("createShortcut", vor::Json::array({{{"name", "Mine"}, {"icon", "i.png"}, {"appid", "forged"}}, "s2"}));
  ASSERT_EQ(opened().size(), 2u);
  vor::Json o = shortcutOptions(opened()[1]);
  EXPECT_EQ(o["name"], "Mine");
  EXPECT_EQ(o["icon"], "i.png");
  EXPECT_EQ(o["appid"], "testapp");

  // May not add one now: nothing at all.
  t_.core()->setIsCanCreateShortCut(false);
  async("createShortcut", vor::Json::array({vor::Json::object(), "s3"}));
  EXPECT_EQ(opened().size(), 2u);
  EXPECT_TRUE(t_.sink().answersFor("s3").empty());
}

TEST_F(KXNavigatorShortcutTest, CannotOpenAndNoCallback) {
  // Not a drift application: "may not add one now" does not apply.
  t_.core()->setIsCanCreateShortCut(false);
  // Options that are not an object count as empty, so only the application id is sent. Without a
  // callback id the page still opens, and nothing is answered.
  async("createShortcut", vor::Json::array({"not options"}));
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(shortcutOptions(opened()[0]), (vor::Json{{"appid", "testapp"}}));
  EXPECT_TRUE(t_.sink().answers().empty());

  // With the scheme refused, the answer carries code -1 and the number of opened URLs stays at the
  // one from the call above.
  UIApplication::sharedApplication()->setCanOpenSchemeForTesting("http", false);
  async("createShortcut", vor::Json::array({vor::Json::object(), "s1"}));
  auto answers = t_.sink().answersFor("s1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].text,
            R"({"status":2,"message":{"result":"unknown","sure":false,"code":-1},"keepCallback":false})");
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(KXNavigatorShortcutTest, APortInUseOpensNothing) {
  H5Server other;
  // This server keeps the port for the whole test, so the core's own cannot start. With no page to
  // serve, nothing may be opened, and the core must not be left believing that a shortcut is being
  // made.
  ASSERT_TRUE(other.start(port_).ok());
  async("createShortcut", vor::Json::array({vor::Json::object(), "s1"}));
  auto answers = t_.sink().answersFor("s1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message["code"], -1);
  EXPECT_TRUE(opened().empty());
  EXPECT_FALSE(t_.core()->isCreateShortCut());
}

// Only the navigator's own frame closing may let the application go. The background is entered
// first, so the answer expected after the other frame closes is true and differs from the false at
// the start.
TEST_F(KXNavigatorTest, AnotherFrameClosingKeepsTheApplication) {
  EXPECT_EQ(sync("isBackground"), "false");
  LMRCore::handleSysEvent(LMRSysEventEnterBackground, nullptr);
  t_.app()->appWindow()->createFrame("second", "second");
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("second"));
  EXPECT_EQ(sync("isBackground"), "true");
}

}  // namespace
