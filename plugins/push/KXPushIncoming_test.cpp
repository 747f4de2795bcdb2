/*
 * Feeds raw notifications into a KXPush plugin and checks the messages that the pages get. They go
 * in by three roads: direct calls on the plugin, the fixture's remote and local helpers, and the
 * notification center's present and respond with the plugin as its delegate. The application state
 * matters: an ordinary message is a "receive" while active and a "click" otherwise, so tests
 * switch the state before they feed one. Results come from deliveries(), which goes on growing
 * within a test, so indexes continue from step to step. With no listener for the event, a message
 * is found in the plugin's caches instead.
 */
#include <gtest/gtest.h>

#include "core/base/LMRKeys.h"
#include "core/channel/LMRPageChannel.h"
#include "core/data/QXLocalizable.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/UNNotification.h"
#include "plugins/push/KXPush.h"
#include "plugins/push/testing/PushTestSupport.h"

namespace {

using vor::Json;
using vor::testing::PushTest;

class KXPushIncomingTest : public PushTest {
 protected:
  KXPushIncomingTest() {
    // "Demo" is the title expected wherever a raw message brings none of its own.
    t_.app()->setInfoPlist({{"CFBundleDisplayName", "Demo"}});
    // POS asks for three positions, out of order, and has an escaped percent sign. With only "a"
    // and "b" given, it covers reordering, a missing argument and the escape at once.
    QXLocalizable::setUserTranslations({{"GREET", "Hello %@ and %@"}, {"POS", "%2$@ before %1$@, then %3$@; 100%%"}});
  }
  // The translations are set through a static call, so they would outlast this fixture and reach
  // later tests if they were not emptied here.
  ~KXPushIncomingTest() override { QXLocalizable::setUserTranslations({}); }

  // Once both come through the notification center, the trigger kind is what tells a remote
  // notification (Push) from a local one (TimeInterval).
  static rt::Ref<UNNotificationRequest> request(UNNotificationTriggerKind kind, rt::Ref<UNNotificationContent> c) {
    return rt::make<UNNotificationRequest>("id", std::move(c), kind);
  }
  // "T", "S" and "B" differ from "Demo" and from the alert texts used below, so an expected
  // message shows whether its text came from this object or from userInfo.
  static rt::Ref<UNNotificationContent> content(const Json& userInfo, const std::string& category = {}) {
    auto c = rt::make<UNNotificationContent>();
    c->title = "T";
    c->subtitle = "S";
    c->body = "B";
    c->categoryIdentifier = category;
    c->userInfo = userInfo;
    return c;
  }
};

// Whole objects are compared, so a key too many fails a case just as a missing one does.
TEST_F(KXPushIncomingTest, PackagingTurnsEachKindOfRawMessageIntoAPageMessage) {
  const Json alertAps = {{"alert", {{"body", "B"}}}};
  struct Case {
    const char* what;
    Json raw;
    Json title, content, payload, aps;
  };
  // With "aps", the content comes from the alert, and the payload is the "payload" entry or else
  // the remaining keys: {"aps": ..., "k": 1} gives {"k": 1}, and "aps" alone gives null. Without
  // "aps", title, content and payload must all be there. If one is missing, the whole message
  // becomes the payload and its JSON text the content. Text that parses as JSON is treated like
  // the object it holds.
  const Case cases[] = {
      {"alert body", {{"aps", alertAps}, {"k", 1}}, "Demo", "B", {{"k", 1}}, alertAps},
      {"localized", {{"aps", {{"alert", {{"loc-key", "GREET"}, {"loc-args", {"Ann", 3}}}}}}}, "Demo", "Hello Ann and 3",
       nullptr, {{"alert", {{"loc-key", "GREET"}, {"loc-args", {"Ann", 3}}}}}},
      {"positions, too few args", {{"aps", {{"alert", {{"loc-key", "POS"}, {"loc-args", {"a", "b"}}}}}}}, "Demo",
       "b before a, then ; 100%", nullptr, {{"alert", {{"loc-key", "POS"}, {"loc-args", {"a", "b"}}}}}},
      {"no translation", {{"aps", {{"alert", {{"loc-key", "NONE"}}}}}}, "Demo", "", nullptr,
       {{"alert", {{"loc-key", "NONE"}}}}},
      {"alert dictionary without either", {{"aps", {{"alert", {{"x", 1}}}}}}, "Demo", {{"x", 1}}, nullptr,
       {{"alert", {{"x", 1}}}}},
      {"text alert", {{"aps", {{"alert", "hi"}}}}, "Demo", "hi", nullptr, {{"alert", "hi"}}},
      {"no alert", {{"aps", {{"sound", "a"}}}}, "Demo", "", nullptr, {{"sound", "a"}}},
      {"payload dictionary", {{"aps", alertAps}, {"payload", {{"p", 1}}}, {"k", 1}}, "Demo", "B", {{"p", 1}}, alertAps},
      {"payload JSON text", {{"aps", alertAps}, {"payload", "{\"p\":2}"}}, "Demo", "B", {{"p", 2}}, alertAps},
      {"payload plain text", {{"aps", alertAps}, {"payload", "plain"}}, "Demo", "B", "plain", alertAps},
      {"no aps, all three", {{"title", "t"}, {"content", "c"}, {"payload", 5}}, "t", "c", 5, nullptr},
      {"no aps, one missing", {{"title", "t"}, {"content", "c"}}, "Demo", "{\"title\":\"t\",\"content\":\"c\"}",
       {{"title", "t"}, {"content", "c"}}, nullptr},
      {"JSON text", "{\"title\":\"t\",\"content\":\"c\",\"payload\":1}", "t", "c", 1, nullptr},
      {"plain text", "not json {", "Demo", "not json {", "not json {", nullptr},
      {"number", 42, "", "", nullptr, nullptr},
  };
  rt::Ref<KXPush> p = plugin();
  for (const Case& c : cases) {
    bool silent = false;
    Json m = p->packageApsMessage2JSPushMessage(c.raw, "click", &silent);
    // None of these messages has "content-available", so the out flag has to stay as it was set.
    EXPECT_FALSE(silent) << c.what;
    EXPECT_EQ(m, (Json{{"title", c.title}, {"content", c.content}, {"payload", c.payload}, {"aps", c.aps},
                       {"type", "click"}}))
        << c.what;
  }
}

TEST_F(KXPushIncomingTest, AContentAvailableNotificationWithoutBodyIsAlwaysReceived) {
  listen("rcv", "receive");
  // An ordinary message would be a click in this state. Only "receive" has a listener, so the
  // delivery below shows that "content-available" overrides the state.
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateInactive);
  // The alert is plain text and not a dictionary with a "body", so it does not count as a body:
  // the content stays empty, where the same alert without "content-available" would supply it.
  remote({{"aps", {{"content-available", 1}, {"alert", "text alert"}}}, {"k", "v"}});
  auto got = deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, (Json{{"payload", {{"k", "v"}}}, {"title", "Demo"}, {"content", ""},
                                  {"aps", {{"content-available", 1}, {"alert", "text alert"}}}, {"type", "receive"}}));
  bool silent = false;
  (void)plugin()->packageApsMessage2JSPushMessage(Json{{"aps", {{"content-available", 1}}}}, "click", &silent);
  // The flag is how packaging tells its caller about this kind of message, and it is set even
  // though "click" was asked for.
  EXPECT_TRUE(silent);
}

TEST_F(KXPushIncomingTest, FormatsTakeTheirArgumentsSafely) {
  struct Case {
    const char* format;
    Json args;
    const char* expected;
  };
  // A position picks its argument by number, so "%2$@%1$@" with "a" and "b" gives "ba". One past
  // the end, even a number as long as 99999999999, gives empty text. Unknown conversions and a
  // lone percent sign at the end stay as written, and arguments that are not text appear as their
  // JSON text.
  const Case cases[] = {
      {"%@ %@", {"a", "b"}, "a b"},       {"%@ %@ %@", {"a"}, "a  "},        {"%2$@%1$@", {"a", "b"}, "ba"},
      {"%9$@!", {"a"}, "!"},              {"%d%%", {7}, "7%"},               {"%n %x %", {"a"}, "%n %x %"},
      {"%@", Json::array({Json::object()}), "{}"},     {"%99999999999$@", {"a"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KXPush::stringWithFormat(c.format, c.args), c.expected) << c.format;
}

TEST_F(KXPushIncomingTest, Version2MessagesAreShownWhenForcedAndDeliveredWhenOpened) {
  const Json v2 = {{"yonpush_version", "2"}, {"force_notification", true}, {"title", "T"}, {"content", "C"},
                   {"payload", {{"p", 1}}}, {"path", "/pages/a"}};
  listen("rcv", "receive");
  listen("clk", "click");
  // The application is still active here, so the forced message is turned into a local
  // notification and not handed to the "receive" listener.
  remote(v2);
  EXPECT_TRUE(deliveries().empty());
  // Showing takes the place of delivery altogether: the message is not kept for later either.
  EXPECT_TRUE(plugin()->getRemoteMessageWithType("receive").empty());
  const auto& shown = UNUserNotificationCenter::currentNotificationCenter()->scheduledLocalNotificationsForTesting();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->alertTitle, "T");
  EXPECT_EQ(shown[0]->alertBody, "C");
  // The complete raw message goes along, so the version, payload and path are still there when the
  // notification is opened.
  EXPECT_EQ(shown[0]->userInfo, v2);
  EXPECT_TRUE(shown[0]->category.empty());  // never an advertising one

  UIApplication::sharedApplication()->transitionToState(UIApplicationStateInactive);
  // The same message now counts as opened. It is delivery number one, since the pass above
  // produced none.
  remote(v2);
  auto got = deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].callbackId, "clk");
  // The version 2 fields are added beside the usual packaged ones, and "aps" is null because the
  // raw message has none.
  EXPECT_EQ(got[0].message, (Json{{"title", "T"}, {"content", "C"}, {"payload", {{"p", 1}}}, {"aps", nullptr},
                                  {"type", "click"}, {"yonpush_version", "2"}, {"force_notification", true},
                                  {"path", "/pages/a"}}));

  struct Version {
    Json value;
    bool v2;
  };
  // The version is read as a whole number from the front: "2abc" stops at the letter and 2.9 loses
  // its fraction, so both count as 2. Text without a number and null do not.
  for (const Version& v : {Version{2, true}, Version{"2", true}, Version{"2abc", true}, Version{2.9, true},
                           Version{3, false}, Version{"x", false}, Version{nullptr, false}}) {
    EXPECT_EQ(KXPush::yonpush20(Json{{"yonpush_version", v.value}}), v.v2) << v.value;
  }
  EXPECT_FALSE(KXPush::yonpush20(Json::object()));
}

TEST_F(KXPushIncomingTest, TheNotificationCenterShowsLocalOnesAndHandsRemoteOnesToThePages) {
  rt::Ref<KXPush> p = plugin();
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  center->setDelegate(p.get());
  listen("rcv", "receive");
  listen("clk", "click");
  // A remote notification becomes a page message, so the center is told to show nothing for it.
  EXPECT_EQ(center->present(request(UNNotificationTriggerKind::Push, content({{"aps", {{"alert", "hi"}}}})).get()),
            UNNotificationPresentationOptionNone);
  EXPECT_EQ(center->present(request(UNNotificationTriggerKind::TimeInterval, content({})).get()), 7);
  auto got = deliveries();
  // Two presentations but one delivery: the local notification was only shown, and the page would
  // hear of it when it is opened.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].callbackId, "rcv");
  EXPECT_EQ(got[0].message["content"], "hi");

  // Opened while in the background: a click, and the core learns it was opened.
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateBackground);
  EXPECT_TRUE(center->respond(request(UNNotificationTriggerKind::TimeInterval, content({{"payload", {{"x", 1}}}})).get()));
  got = deliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].callbackId, "clk");
  // An opened local notification takes its title, subtitle and body from the content object and,
  // unlike a remote message, carries no "type".
  EXPECT_EQ(got[1].message, (Json{{"title", "T"}, {"content", "B"}, {"payload", {{"x", 1}}}, {"aps", nullptr},
                                  {"subtitle", "S"}}));
  EXPECT_FALSE(t_.core()->cmd()->push());
  // Each presentation and each response completes once: two presents and one respond make 3.
  EXPECT_EQ(center->completionCallsForTesting(), 3);
}

TEST_F(KXPushIncomingTest, OnlyTheCoresAdvertisingNotificationsStartAdvertisingAndNeverReachThePages) {
  std::vector<Json> clicked;
  auto token = vor::NotificationCenter::defaultCenter().addObserver(
      this, LMRCoreAppDidClickADNotificationKey, nullptr,
      [&](const vor::Notification& n) { clicked.push_back(rt::unbox(n.object.get())); });
  rt::Ref<KXPush> p = plugin();
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  center->setDelegate(p.get());
  listen("rcv", "receive");
  listen("clk", "click");
  const Json ad = {{"url", "https://example.com/"}};

  // The category on the notification marks it as advertising. Its payload is posted to the core's
  // observers and no page message is made.
  EXPECT_TRUE(center->respond(
      request(UNNotificationTriggerKind::TimeInterval, content({{"payload", ad}}, g_lmr_string_adpushaction)).get()));
  auto legacyAd = UILocalNotification::fromJson({{"body", "ad"}, {"category", "adpushaction"}, {"userInfo", {{"payload", ad}}}});
  local(legacyAd.get());  // received while active: nothing at all
  EXPECT_TRUE(deliveries().empty());
  EXPECT_TRUE(p->getLocalMessageWithType("receive").empty());
  // Still only the payload of the opened notification, so the second one, merely received, posted
  // nothing.
  EXPECT_EQ(clicked, std::vector<Json>{ad});

  // What a message says about itself starts nothing: it is an ordinary message.
  Json claims = {{"payload", {{"pushAction", "adpushaction"}, {"url", "https://evil.example/"}}}};
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateInactive);
  local(UILocalNotification::fromJson({{"body", "claims"}, {"userInfo", claims}}).get());
  auto got = deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].callbackId, "clk");
  EXPECT_EQ(got[0].message, (Json{{"title", "Demo"}, {"content", "claims"}, {"payload", claims["payload"]}, {"aps", nullptr}}));
  EXPECT_EQ(clicked.size(), 1u);
  // The observer writes to a local vector by reference, so it has to be removed before the vector
  // goes out of scope.
  vor::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(KXPushIncomingTest, LocalMessagesWaitForAListenerAndCarryTheirOwnPath) {
  rt::Ref<KXPush> p = plugin();
  local(UILocalNotification::fromJson({{"body", "one"}, {"userInfo", {{"payload", "p1"}}}}).get());
  local(UILocalNotification::fromJson({{"body", "two"}}).get());
  EXPECT_EQ(p->getLocalMessageWithType("receive").size(), 2u);
  // Adding the listener empties the cache in order of arrival, "one" before "two".
  listen("rcv", "receive");
  auto got = deliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, (Json{{"title", "Demo"}, {"content", "one"}, {"payload", "p1"}, {"aps", nullptr}}));
  // Without userInfo the payload key is still present, as null.
  EXPECT_EQ(got[1].message, (Json{{"title", "Demo"}, {"content", "two"}, {"payload", nullptr}, {"aps", nullptr}}));
  EXPECT_TRUE(p->getLocalMessageWithType("receive").empty());

  // A page's messages, opened in the other order: each keeps the path it was made with.
  listen("clk", "click");
  auto call = [&](const Json& args) { ASSERT_TRUE(t_.call("Push", "createMessage", args).ok()); };
  call({"with path", nullptr, {{"path", "/orders"}, {"force_notification", true}}});
  call({"without", nullptr, Json::object()});
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  // The counter gave "with path" the id QXPushID2321 and "without" QXPushID2322. Opening the later
  // one first would expose a path remembered by the plugin and not by the message, because it
  // would turn up on the wrong one.
  for (const char* id : {"QXPushID2322", "QXPushID2321"}) {
    ASSERT_TRUE(center->respond(center->takePendingRequest(id).get()));
    t_.loop().runUntilIdle();
  }
  got = deliveries();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].message["content"], "without");
  // The optional keys are left out entirely, not set to null, when the page did not give them.
  EXPECT_FALSE(got[2].message.contains("path"));
  EXPECT_FALSE(got[2].message.contains("force_notification"));
  EXPECT_EQ(got[3].message["content"], "with path");
  EXPECT_EQ(got[3].message["path"], "/orders");
  EXPECT_EQ(got[3].message["force_notification"], true);
  EXPECT_EQ(got[3].message["payload"], nullptr);
}

TEST_F(KXPushIncomingTest, TheCoresDispatchEntriesDeliverOrCache) {
  rt::Ref<KXPush> p = plugin();
  // The first argument picks the event: false is a click and true a receive. There is no listener
  // yet, so this one is cached.
  p->dispatchEventWithPayload(false, Json{{"custom", 1}});
  p->dispatchEventWithPayload(true, Json("not a dictionary"));
  // The text passed as a receive was dropped, because this entry takes dictionaries only. The
  // cached message is exactly as given; "type" appears on a delivered one, as below.
  EXPECT_EQ(p->getRemoteMessageWithType("click"), std::vector<Json>{Json({{"custom", 1}})});
  EXPECT_TRUE(p->getRemoteMessageWithType("receive").empty());
  listen("rcv", "receive");
  p->dispatchEventWithPayload(true, Json{{"custom", 2}});
  // The standard entry does package its input, so plain text becomes a message here.
  p->dispatchEventStandardPayload(true, Json("plain"));
  auto got = deliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, (Json{{"custom", 2}, {"type", "receive"}}));  // as given, no packaging
  EXPECT_EQ(got[1].message["content"], "plain");
}

// The simulated push service through the page channel.
TEST_F(KXPushIncomingTest, PushWorldEvents) {
  std::vector<Json> out;
  // The channel's answers are collected as parsed JSON, which makes refusals easy to compare.
  LMRPageChannel channel([&](const std::string& line) { out.push_back(Json::parse(line)); });
  auto feed = [&](const std::string& line) {
    channel.handleLine(line);
    t_.loop().runUntilIdle();
  };
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"id":1,"world":"push"})", "a push needs a JSON object \"userInfo\""},
      {R"({"id":2,"world":"push","userInfo":"text"})", "a push needs a JSON object \"userInfo\""},
      {R"({"id":3,"world":"push","userInfo":{},"tap":1})", "\"tap\" must be true or false"},
  };
  for (const auto& [line, error] : refusals) {
    // Emptied for each line, so the count of one below belongs to this refusal alone.
    out.clear();
    feed(line);
    ASSERT_EQ(out.size(), 1u) << line;
    EXPECT_EQ(out[0]["error"], error);
  }
  rt::Ref<KXPush> p = plugin();
  listen("rcv", "receive");
  listen("clk", "click");
  // No notification-center delegate: the application's remote-notification road.
  feed(R"({"world":"push","userInfo":{"aps":{"alert":"one"}}})");
  feed(R"({"world":"push","userInfo":{"aps":{"alert":"two"}},"tap":true})");
  // The plugin as the delegate: offered while active, a response when opened.
  UNUserNotificationCenter::currentNotificationCenter()->setDelegate(p.get());
  feed(R"({"world":"push","userInfo":{"aps":{"alert":"three"}}})");
  feed(R"({"world":"push","userInfo":{"aps":{"alert":"four"}},"tap":true})");
  auto got = deliveries();
  ASSERT_EQ(got.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {{"rcv", "one"}, {"clk", "two"}, {"rcv", "three"}, {"clk", "four"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].callbackId, expected[i].first);
    EXPECT_EQ(got[i].message["content"], expected[i].second);
  }
  // The tapped pushes were handled as if the application were inactive, so this shows that the
  // state was put back afterwards.
  EXPECT_EQ(UIApplication::sharedApplication()->applicationState(), UIApplicationStateActive);
  EXPECT_FALSE(t_.core()->cmd()->push());  // opened while inactive
}

}  // namespace
