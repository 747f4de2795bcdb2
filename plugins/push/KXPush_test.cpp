/*
 * Drives the push plugin through the same entrances the application uses: script calls to the
 * `Push` feature register listeners, and system events bring in notifications and device tokens.
 * Results are read back from the scripts sent to the frames, or from the plugin's own lists of
 * listeners and waiting messages. The fixture's remote helper runs the loop until idle, so a check
 * may follow it directly. Deliveries pile up for the length of one test, so expected counts
 * include the earlier ones.
 */
#include "plugins/push/KXPush.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/LMRKeys.h"
#include "core/app/LMRAppWindow.h"
#include "platform/foundation/NotificationCenter.h"
#include "plugins/push/testing/PushTestSupport.h"
#include "runtime/NSData.h"
#include "runtime/NSString.h"

namespace {

using vor::Json;
using vor::testing::PushDelivery;
using vor::testing::PushTest;

class KXPushTest : public PushTest {};

TEST_F(KXPushTest, MessagesWithoutAListenerAreReplayedInOrderAndAClickKeepsOnlyTheLast) {
  (void)plugin();  // the web view's push plugin exists (its page used the feature)
  // The application is active and nobody listens, so these three are stored as "receive" messages.
  for (int i = 1; i <= 3; ++i) remote({{"title", "t"}, {"content", "m" + std::to_string(i)}, {"payload", i}});
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateInactive);  // opened: clicks
  remote({{"title", "t"}, {"content", "c1"}, {"payload", 1}});
  remote({{"title", "t"}, {"content", "c2"}, {"payload", 2}});
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateActive);
  EXPECT_TRUE(deliveries().empty());
  // Reading the waiting messages does not use them up: the same three still reach the listener
  // added next.
  EXPECT_EQ(plugin()->getRemoteMessageWithType("receive").size(), 3u);

  listen("rcv", "receive");
  auto got = deliveries();
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].callbackId, "rcv");
    EXPECT_EQ(got[i].type, "receive");
    EXPECT_EQ(got[i].message["content"], "m" + std::to_string(i + 1));
    EXPECT_EQ(got[i].message["type"], "receive");
  }
  // Delivery empties the store for the listener's own type.
  EXPECT_TRUE(plugin()->getRemoteMessageWithType("receive").empty());
  EXPECT_EQ(plugin()->getRemoteMessageWithType("click").size(), 1u);  // not the receive listener's

  listen("clk", "click");
  got = deliveries();
  // Three earlier deliveries plus one click: c2 had replaced c1 while both waited.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].callbackId, "clk");
  EXPECT_EQ(got[3].message["content"], "c2");
  EXPECT_EQ(got[3].message["type"], "click");

  // Listeners now take new messages at once; both of a type, neither of the other.
  listen("rcv2", "receive");
  remote({{"title", "t"}, {"content", "live"}, {"payload", 0}});
  got = deliveries();
  // The one message adds two deliveries, 4 to 6, in the order the listeners were added; "clk" gets
  // none.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[4].callbackId, "rcv");
  EXPECT_EQ(got[5].callbackId, "rcv2");
  EXPECT_TRUE(plugin()->getRemoteMessageWithType("receive").empty());
}

TEST_F(KXPushTest, TheEventTypeIsReceiveUnlessExactlyClick) {
  struct Case {
    Json type;
    const char* listens;
  };
  // The null entry makes listen leave the type argument out, so it covers a call without a type.
  // "CLICK" shows that case matters, and 7 that a type need not be text to be accepted.
  const Case cases[] = {{nullptr, "receive"}, {"CLICK", "receive"}, {"garbage", "receive"}, {7, "receive"},
                        {"receive", "receive"}, {"click", "click"}};
  for (const Case& c : cases) listen("cb", c.type);
  const auto& listeners = plugin()->listenersForTesting();
  // Every call uses the id "cb", yet six listeners exist: repeated ids are kept, not merged.
  ASSERT_EQ(listeners.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(listeners[i].type, cases[i].listens) << cases[i].type;

  // A callback id that is no text adds nothing.
  listen(42);
  listen(nullptr);
  // Both calls above still succeed, as listen asserts, so the unchanged count is the only sign
  // that they were ignored.
  EXPECT_EQ(plugin()->listenersForTesting().size(), std::size(cases));
}

TEST_F(KXPushTest, AListenerBelongsToTheCallingFrameAndGoesWhenItCloses) {
  LMRAppWindow* window = t_.app()->appWindow();
  window->createFrame("Second", "second");
  // The page names the main frame, but the script runs only where it listened.
  auto r = t_.call("Push", "addEventListener", Json{t_.mainFrameID(), "cb2", "receive"}, false, "Second");
  ASSERT_TRUE(r.ok()) << r.error().message;
  remote({{"title", "t"}, {"content", "x"}, {"payload", 0}});
  auto got = deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].webview, "Second");
  EXPECT_EQ(plugin("Second")->listenersForTesting().at(0).frameId, "Second");

  // The reference keeps the plugin usable for the checks while its frame goes away.
  rt::Ref<KXPush> second = plugin("Second");
  // Called by hand so that the removal of listeners is checked before closeFrame takes the frame
  // down.
  second->onAppFrameWillClose(window->getFrameByID("Second").get());
  EXPECT_TRUE(second->listenersForTesting().empty());
  ASSERT_TRUE(window->closeFrame("Second"));
  remote({{"title", "t"}, {"content", "y"}, {"payload", 0}});
  // The one delivery is still "x" from before; "y" reached nobody.
  EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(KXPushTest, TheScriptCarriesHostileTextAsPlainStrings) {
  // The separator case is split into two literals because a hex escape takes every hex digit that
  // follows: the "a" of "and" would otherwise join \xA8.
  const std::string cases[] = {
      "');evil();('",
      "\\'+evil()+'",
      "line\nbreak\rreturn",
      "sep\xE2\x80\xA8" "and\xE2\x80\xA9",
      "</script><script>evil()</script>",
      "\"double\" and \x01 control",
  };
  for (const std::string& text : cases) {
    std::string script = KXPush::deliveryScript(text, "receive", Json{{"content", text}, {"n", 1}});
    // A raw "</" could close a script element in a page, and a raw line break would end the quoted
    // string early.
    EXPECT_EQ(script.find("</"), std::string::npos) << script;
    EXPECT_EQ(script.find('\n'), std::string::npos) << script;
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << script;
    // Parsing the script back shows that escaping loses nothing: id and content equal the input
    // text.
    PushDelivery d = vor::testing::parseDelivery("w", script);
    EXPECT_EQ(d.callbackId, text);
    EXPECT_EQ(d.type, "receive");
    EXPECT_EQ(d.message["content"], text);
  }
  // Pins the exact text, including the spaces around the JSON, which parseDelivery also depends
  // on.
  EXPECT_EQ(KXPush::deliveryScript("cb", "click", Json{{"a", 1}}),
            "setTimeout(function(){var cbHandle = quib.push.__Mkey__Push__  || __Mkey__Push__; "
            "cbHandle.execCallback_Push('cb','click', {\"a\":1} )},0);");
}

TEST_F(KXPushTest, ClientInformationCarriesTheTokenInLowerCaseHex) {
  // Gives null JSON when the call fails, so the comparison that follows fails too instead of
  // reading a missing value.
  auto sync = [&] {
    auto r = t_.call("Push", "getClientInfo", Json::array(), true);
    EXPECT_TRUE(r.ok() && r.value());
    return r.ok() && r.value() ? Json::parse(*r.value()) : Json();
  };
  // Before a token arrives the key is present with empty text. The extra parentheses keep the
  // commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(sync(), (Json{{"token", ""}}));
  // 0x00 checks that each byte gives two digits, and 0xAB that letters are lower case.
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  LMRCore::handleSysEvent(LMRSysEventDeviceToken, rt::make<NSData>(bytes, 3).get());
  EXPECT_EQ(sync(), (Json{{"token", "00abff"}}));

  // Without the push service's server there is no push platform.
  ASSERT_TRUE(t_.call("Push", "getClientInfoAsync", Json{"info"}).ok());
  auto answers = t_.sink().answersFor("info");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 2);
  EXPECT_EQ(answers[0].message, (Json{{"code", -1}, {"message", "no push platform"}}));
}

// "getClientInfo" runs on the page thread while tokens arrive on the main thread.
TEST_F(KXPushTest, TheSynchronousClientInformationIsReadWhileTokensArrive) {
  // Fetched before the thread starts, so the page thread only calls getClientInfo on an existing
  // plugin.
  rt::Ref<KXPush> p = plugin();
  std::atomic<bool> stop{false};
  std::thread page([&] {
    while (!stop) {
      rt::Ref<rt::Object> r = p->getClientInfo(nullptr);
      const auto* text = rt::cast<NSString>(r.get());
      EXPECT_TRUE(text && text->utf8().find("token") != std::string::npos);
    }
  });
  // Each one-byte token replaces the one before while the other thread keeps reading.
  for (uint8_t i = 0; i < 100; ++i) LMRCore::handleSysEvent(LMRSysEventDeviceToken, rt::make<NSData>(&i, 1).get());
  // Must come before the join, since the page thread loops until it sees the flag.
  stop = true;
  page.join();
  // The last token is the byte 99, which is 63 in hex.
  EXPECT_EQ(p->getClientInfoJSObjcet(), (Json{{"token", "63"}}));
}

TEST_F(KXPushTest, ClearSetsTheBadgeToOneThenZero) {
  UIApplication::sharedApplication()->setApplicationIconBadgeNumber(5);
  ASSERT_TRUE(t_.call("Push", "clear", Json::array()).ok());
  // The 5 is the test's own setting; the history is compared because the final 0 alone would not
  // show the step through 1.
  EXPECT_EQ(UIApplication::sharedApplication()->badgeHistoryForTesting(), (std::vector<int64_t>{5, 1, 0}));
}

TEST_F(KXPushTest, ALaunchNotificationWaitsAsAClick) {
  // Set before the plugin is first requested, so the launch notifications are already there for
  // it.
  t_.core()->setLaunchOptionsForTesting(
      {{"UIApplicationLaunchOptionsRemoteNotificationKey", {{"title", "t"}, {"content", "launch"}, {"payload", 1}}},
       {"UIApplicationLaunchOptionsLocalNotificationKey", {{"body", "local launch"}}}});
  rt::Ref<KXPush> p = plugin();
  EXPECT_FALSE(p->handleOfflineMsg());
  EXPECT_FALSE(t_.core()->cmd()->push());
  EXPECT_EQ(KXPush::instance().get(), p.get());
  listen("clk", "click");
  auto got = deliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message["content"], "launch");
  EXPECT_EQ(got[0].message["type"], "click");
  EXPECT_EQ(got[1].message["content"], "local launch");
  // The local notification reaches the click listener too, but unlike the remote one its message
  // gets no "type".
  EXPECT_FALSE(got[1].message.contains("type"));
}

TEST_F(KXPushTest, TheVersion2ShapeMovesItsFieldsOutOfAps) {
  rt::Ref<KXPush> p = plugin();
  listen("rcv");
  // The entries of yonpush_data and the version should end up at the top level of the message,
  // leaving only "alert" in aps.
  Json aps = {{"alert", "hi"}, {"yonpush_version", "2"}, {"yonpush_data", {{"force_notification", true}, {"path", "/a"}}}};
  // The result tells whether a listener took the message: "rcv" listens for "receive", so this is
  // true.
  EXPECT_TRUE(p->doRevApnsWithDict({{"type", "receive"}, {"aps", aps}}));
  EXPECT_FALSE(p->doRevApnsWithDict({{"type", "click"}, {"aps", aps}}));  // nobody listens
  auto got = deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message["yonpush_version"], "2");
  EXPECT_EQ(got[0].message["force_notification"], true);
  EXPECT_EQ(got[0].message["path"], "/a");
  EXPECT_EQ(got[0].message["aps"], (Json{{"alert", "hi"}}));
}

}  // namespace
