/*
 * Drives the push server, the concrete push plugin and the push service's client together inside a
 * test application. A test launches the application, creates a plugin where it needs one, feeds in
 * system events, center callbacks or client callbacks, and runs the main loop. It then reads what
 * reached the pages, the client or the server's list of waiting messages. The notification center,
 * the application object and the client are shared by the whole process, so the fixture resets
 * them around each test. Work posted to the main thread stays pending until the loop runs, and
 * several checks rely on that gap.
 */
#include "plugins/push/KXPushServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/base/LMRSysEvent.h"
#include "plugins/push/KXPushActualize.h"
#include "plugins/push/KXPushServerAct.h"
#include "plugins/push/testing/PushTestSupport.h"
#include "runtime/Boxing.h"
#include "runtime/NSData.h"
#include "platform/foundation/NSError.h"
#include "core/base/LMRLOG.h"

namespace {

using vor::Json;
using vor::testing::parseDelivery;
using vor::testing::PushDelivery;

// A distinctive text, so that a search of the log and the answers finds any leak of it.
constexpr const char* kSecret = "s3cr3t-app-secret-value";
const Json kSetup = {{"appid", "app-id-1"}, {"appkey", "app-key-1"}, {"appsecret", kSecret}};

// Holds the test application and the server launched in it. The server reference is a strong one,
// so the server object outlives the application when that is reset.
class KXPushServerTest : public ::testing::Test {
 protected:
  KXPushServerTest() { reset(); }
  ~KXPushServerTest() override {
    // The application ends first, so its servers are shut down while the shared objects still hold
    // their state; the reset then clears what the shutdown left.
    t_.reset();
    reset();
  }
  static void reset() {
    KXPush::resetForTesting();
    UNUserNotificationCenter::currentNotificationCenter()->resetForTesting();
    UIApplication::sharedApplication()->resetForTesting();
    YonPushClient::shared().resetForTesting();
  }

  // The application with the concrete push plugin; `plist` is its Info.plist, read by
  // the server it starts (unless `server` is false).
  void launch(const Json& plist = {{"getui", kSetup}}, bool delayRegister = false, bool server = true) {
    // The manifest names no servers, so the server under test is the one added by hand below, and
    // a test can also launch without it.
    Json manifest = {{"features", {{"Push", "KXPushActualize"}}}};
    if (delayRegister) manifest["settings"] = {{"delayRegisterPush", true}};
    t_ = std::make_unique<LMRTestApplication>(manifest);
    // Must come before the server is added, as the server reads the credentials while it is being
    // created.
    t_->app()->setInfoPlist(plist);
    if (server) {
      // When a test launches twice, this assignment releases the previous server, whose destructor
      // destroys the shared client. It therefore has to happen before addServer starts that client
      // again.
      server_ = rt::make<KXPushServerAct>();
      ASSERT_TRUE(t_->core()->addServer(server_));
    }
  }
  rt::Ref<KXPushActualize> plugin() {
    t_->app()->mainFrame();
    auto r = t_->app()->feature()->pluginFor("Push", t_->mainFrameID());
    // A helper that returns a value cannot use ASSERT, so a failure is recorded here and null is
    // returned for the caller to check.
    EXPECT_TRUE(r.ok());
    return r.ok() ? rt::Ref<KXPushActualize>(rt::cast<KXPushActualize>(r.value().get())) : nullptr;
  }
  void call(const std::string& action, const Json& args) {
    auto r = t_->call("Push", action, args);
    // ASSERT leaves only this helper: the calling test goes on after a failure.
    ASSERT_TRUE(r.ok()) << r.error().message;
    t_->loop().runUntilIdle();
  }
  void token(const std::vector<uint8_t>& bytes) {
    auto data = rt::make<NSData>(bytes.data(), bytes.size());
    // Takes the system's road: the core keeps the token and posts it to the server's observer,
    // rather than the test calling the server.
    LMRCore::handleSysEvent(LMRSysEventDeviceToken, data.get());
    t_->loop().runUntilIdle();
  }
  std::vector<PushDelivery> deliveries() const {
    std::vector<PushDelivery> out;
    for (const auto& s : t_->sink().scripts()) {
      // Other scripts sent to the pages are passed over; what is left keeps the order in which it
      // was sent.
      if (s.script.find("execCallback_Push") != std::string::npos) out.push_back(parseDelivery(s.webview, s.script));
    }
    return out;
  }
  // Runs `fn` on another thread, as the push service's client calls back.
  static void onWorker(const std::function<void()>& fn) { std::thread(fn).join(); }

  std::unique_ptr<LMRTestApplication> t_;
  rt::Ref<KXPushServerAct> server_;
};

// Every shape must still start the client, with an empty text for each credential that is missing
// or is not text. A wrong value costs only itself: with just "appkey" given, the app id is "" and
// the key is "k".
TEST_F(KXPushServerTest, TheClientStartsWithTheCredentialsOfInfoPlistWhateverTheirShape) {
  struct Case {
    const char* name;
    Json plist;
    std::string appId, appKey;
  } cases[] = {
      {"full", {{"getui", kSetup}}, "app-id-1", "app-key-1"},
      {"keys missing", {{"getui", {{"appkey", "k"}}}}, "", "k"},
      {"values not text", {{"getui", {{"appid", 5}, {"appkey", {"x"}}}}}, "", ""},
      {"a text", {{"getui", "appid"}}, "", ""},
      {"absent", Json::object(), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each must begin with the client's state cleared.
    reset();
    launch(c.plist);
    auto s = YonPushClient::shared().stateForTesting();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.appId, c.appId);
    EXPECT_EQ(s.appKey, c.appKey);
    EXPECT_FALSE(s.backgroundEnabled);
    EXPECT_FALSE(s.locationEnabled);
    EXPECT_FALSE(s.locationUserVerify);
    EXPECT_EQ(server_->appID(), c.appId);
    // The fixture still holds the server here, so its destructor has not run: it is onDestroy that
    // stops the client.
    t_.reset();
    EXPECT_FALSE(YonPushClient::shared().isStarted());  // the engine's end ends the client
  }
}

TEST_F(KXPushServerTest, RegistrationHappensOnceAtStartOrAtTheFirstClientInformationRequest) {
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  auto app = UIApplication::sharedApplication();
  launch();
  // The value is the server's option constant, and the single entry shows that the user was asked
  // once.
  EXPECT_EQ(center->authorizationRequestsForTesting(), std::vector<int64_t>{15});
  EXPECT_EQ(app->remoteRegistrationsForTesting(), 1);
  EXPECT_EQ(center->delegate().get(), server_.get());
  // The server registered at launch, so the plugin's request finds it done and the count stays at
  // 1.
  call("getClientInfoAsync", {"info"});
  EXPECT_EQ(app->remoteRegistrationsForTesting(), 1);

  t_.reset();
  reset();
  launch({{"getui", kSetup}}, true);
  EXPECT_TRUE(center->authorizationRequestsForTesting().empty());
  EXPECT_EQ(app->remoteRegistrationsForTesting(), 0);
  // The server becomes the center's delegate as part of registering, so a delayed registration
  // leaves the center without one until then.
  EXPECT_FALSE(center->delegate());
  call("getClientInfoAsync", {"first"});
  EXPECT_EQ(center->authorizationRequestsForTesting().size(), 1u);
  EXPECT_EQ(app->remoteRegistrationsForTesting(), 1);
  // The first request registered; the second must add neither a prompt nor a system registration.
  call("getClientInfoAsync", {"second"});
  EXPECT_EQ(center->authorizationRequestsForTesting().size(), 1u);
  EXPECT_EQ(app->remoteRegistrationsForTesting(), 1);
}

TEST_F(KXPushServerTest, PermissionStatesAreReadAgainOnceTheUserAnswersThePrompt) {
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  center->setPromptAnswer(std::nullopt);  // the user has not answered yet
  launch();
  // Lets the reading that registration starts right away come in; with the prompt still open it
  // yields "notDetermined".
  ASSERT_TRUE(center->waitIdleForTesting());
  EXPECT_EQ(KXPush::notificationAuthorized(), "notDetermined");
  EXPECT_TRUE(center->isPromptOpen());
  ASSERT_TRUE(center->answerPrompt(true));
  ASSERT_TRUE(center->waitIdleForTesting());  // the answer, then the settings it refreshes
  ASSERT_TRUE(center->waitIdleForTesting());
  EXPECT_EQ(KXPush::notificationAuthorized(), "authorized");
  EXPECT_EQ(KXPush::notificationSoundAuthorized(), "authorized");
}

// The answer needs two things that arrive separately: the token through the core on the main
// thread, and the client id from the client's own thread. The log is captured across both
// arrivals.
TEST_F(KXPushServerTest, ClientInformationWaitsForTheTokenAndTheClientIdAndNeverShowsTheSecret) {
  launch();
  auto p = plugin();
  ASSERT_TRUE(p);
  call("getClientInfoAsync", {"info"});
  EXPECT_TRUE(t_->sink().answersFor("info").empty());

  ::testing::internal::CaptureStderr();
  // Twelve bytes become 24 hex digits in the answer, while the client must receive the raw bytes.
  token({0xde, 0xad, 0xbe, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef});
  onWorker([] { YonPushClient::shared().registerClient("client-7"); });
  EXPECT_TRUE(t_->sink().answersFor("info").empty());  // the client id hops to the main thread
  t_->loop().runUntilIdle();
  std::string log = ::testing::internal::GetCapturedStderr();

  auto answers = t_->sink().answersFor("info");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 1);
  EXPECT_EQ(answers[0].message, Json({{"token", "deadbeef0123456789abcdef"},
                                      {"appid", "app-id-1"},
                                      {"appkey", "app-key-1"},
                                      {"clientid", "client-7"},
                                      {"id", "yonpush"}}));
  EXPECT_EQ(YonPushClient::shared().stateForTesting().deviceToken,
            (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}));

  // The token is masked in the log; the secret is nowhere.
  EXPECT_EQ(log.find("deadbeef0123456789abcdef"), std::string::npos) << log;
  // Finding the masked form proves that the token line was logged, without which the absence of
  // the clear token above would prove nothing.
  EXPECT_NE(log.find(LMRLOG::maskSecret("deadbeef0123456789abcdef")), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  for (const auto& a : t_->sink().answers()) EXPECT_EQ(a.text.find(kSecret), std::string::npos) << a.text;
  // The synchronous call returns its answer directly instead of through the sink, so it is
  // searched for the secret separately.
  auto sync = t_->call("Push", "getClientInfo", Json::array(), true);
  ASSERT_TRUE(sync.ok() && sync.value());
  EXPECT_EQ(sync.value()->find(kSecret), std::string::npos);
  EXPECT_NE(sync.value()->find("client-7"), std::string::npos);
}

TEST_F(KXPushServerTest, AClientIdFromAnEarlierRunMakesTheInformationReadyAtTheToken) {
  launch();
  // With no plugin on the list only the server stores the id, which is where it is kept for the
  // plugin created next.
  ASSERT_TRUE(YonPushClient::shared().registerClient("from-before"));  // no plugin hears it
  auto p = plugin();
  call("getClientInfoAsync", {"info"});
  EXPECT_TRUE(t_->sink().answersFor("info").empty());
  // The token is the last missing piece, so this alone must bring the answer.
  token({1, 2, 3});
  auto answers = t_->sink().answersFor("info");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message["clientid"], "from-before");
}

TEST_F(KXPushServerTest, ARegistrationErrorAnswersWithoutATokenAndTellsTheClientThereIsNone) {
  launch();
  ASSERT_TRUE(YonPushClient::shared().registerClient("c"));
  auto p = plugin();
  call("getClientInfoAsync", {"info"});
  auto error = NSError::errorWithDomain("push", 3010, {{"NSLocalizedDescription", "no network"}});
  LMRCore::handleSysEvent(LMRSysEventRegisterFailed, error.get());
  t_->loop().runUntilIdle();
  // The very same object is kept, not a copy or a description of it.
  EXPECT_EQ(server_->pushErrorInfo().get(), error.get());
  auto s = YonPushClient::shared().stateForTesting();
  // The two checks together tell "told that there is no token" from "never told": the client was
  // called, but with null.
  EXPECT_TRUE(s.tokenRegistered);
  EXPECT_FALSE(s.deviceToken);
  auto answers = t_->sink().answersFor("info");
  ASSERT_EQ(answers.size(), 1u);
  // The page gets an empty text, so the key is present and the request does not wait forever.
  EXPECT_EQ(answers[0].message["token"], "");
}

// The readiness is the process's: a token (or a failed registration) and a client id
// that came before any page used Push make a later plugin answer at once.
TEST_F(KXPushServerTest, ClientInformationThatCameBeforeAnyPluginIsReadyForTheFirst) {
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "registration failed" : "token");
    reset();
    launch();
    if (failed) {
      auto error = NSError::errorWithDomain("push", 3010, {{"NSLocalizedDescription", "no network"}});
      LMRCore::handleSysEvent(LMRSysEventRegisterFailed, error.get());
    } else {
      token({0xc0, 0xff, 0xee, 0x00, 0xd1, 0x5e, 0xa5, 0xe0});
    }
    onWorker([] { YonPushClient::shared().registerClient("cid-7"); });
    t_->loop().runUntilIdle();
    // This call creates the first plugin, after both events have passed, so it must learn of them
    // from what the process kept.
    call("getClientInfoAsync", {"ci"});
    auto answers = t_->sink().answersFor("ci");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 1);
    // The 0x00 byte has to show up as "00": eight bytes give sixteen digits.
    EXPECT_EQ(answers[0].message["token"], failed ? "" : "c0ffee00d15ea5e0");
    EXPECT_EQ(answers[0].message["clientid"], "cid-7");
    t_.reset();
  }
}

// What reaches the process before any page has used Push waits, in order, for the first
// plugin, and so reaches its first listeners; a flood keeps only the newest.
TEST_F(KXPushServerTest, MessagesThatCameBeforeAnyPluginWaitForTheFirstListener) {
  launch();
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  auto app = UIApplication::sharedApplication();
  auto remote = [](const std::string& body) {
    auto c = rt::make<UNNotificationContent>();
    c->userInfo = {{"aps", {{"alert", body}}}};
    return rt::make<UNNotificationRequest>("r", c, UNNotificationTriggerKind::Push);
  };
  // The server is the center's delegate: an arriving one, then an opened one.
  EXPECT_EQ(center->present(remote("arrived").get()), UNNotificationPresentationOptionNone);
  // Leaving the active state first makes this a notification opened from outside the application.
  app->transitionToState(UIApplicationStateInactive);
  EXPECT_TRUE(center->respond(remote("opened").get()));
  app->transitionToState(UIApplicationStateActive);
  // The core's remote-notification event, a pass-through message, a local notification.
  LMRCore::handleSysEvent(LMRSysEventRemoteNotification, rt::box(Json{{"aps", {{"alert", "system"}}}}).get());
  // This message reaches the server's list only when the loop runs, because the server decides on
  // the main thread whether to hold it.
  onWorker([] { YonPushClient::shared().emitPassThrough("passed", "t", "m", false, "a"); });
  onWorker([] { YonPushClient::shared().emitPassThrough("offline", "t", "m", true, "a"); });
  LMRCore::handleSysEvent(LMRSysEventLocalNotification, UILocalNotification::fromJson({{"body", "local"}}).get());
  t_->loop().runUntilIdle();

  auto p = plugin();
  // Creating the plugin empties the server's list into the plugin's caches; each listener then
  // draws the messages of its own type.
  call("addEventListener", {nullptr, "rcv", "receive"});
  call("addEventListener", {nullptr, "clk", "click"});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : deliveries()) got.emplace_back(d.callbackId, d.message["content"].get<std::string>());
  // "opened" arrived second but comes last, as the click listener was added after the receive
  // listener. "offline" is missing because the server drops offline messages when no plugin is
  // there.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"rcv", "arrived"}, {"rcv", "system"}, {"rcv", "passed"}, {"rcv", "local"}, {"clk", "opened"}}));
  // Taking the messages empties the list, so a second plugin would not get them again.
  EXPECT_TRUE(server_->takeUnheardMessages().empty());

  // With every plugin gone, messages wait again; at most the newest kMaxUnheardMessages.
  t_->app()->feature()->destroyAll();
  // The test's own reference must go too, or the plugin would live on and the server would hold
  // nothing.
  p = nullptr;
  // 256 + 3 = 259 messages, n0 to n258. The last three each push out the oldest, n0 to n2, so n3
  // is at the front and n258 at the back.
  const size_t flood = KXPushServer::kMaxUnheardMessages + 3;
  for (size_t i = 0; i < flood; ++i) {
    LMRCore::handleSysEvent(LMRSysEventRemoteNotification,
                            rt::box(Json{{"aps", {{"alert", "n" + std::to_string(i)}}}}).get());
  }
  auto held = server_->takeUnheardMessages();
  ASSERT_EQ(held.size(), KXPushServer::kMaxUnheardMessages);
  EXPECT_EQ(held.front().remote["aps"]["alert"], "n3");
  EXPECT_EQ(held.back().remote["aps"]["alert"], "n" + std::to_string(flood - 1));
}

TEST_F(KXPushServerTest, ATokenHeldBeforeTheServerStartedReachesTheClient) {
  // Launches without a server, so the token can reach the core before anything observes it.
  launch(Json::object(), false, false);
  auto data = rt::make<NSData>(std::vector<uint8_t>{9, 8, 7}.data(), 3);
  LMRCore::handleSysEvent(LMRSysEventDeviceToken, data.get());
  EXPECT_FALSE(YonPushClient::shared().stateForTesting().tokenRegistered);
  // No new token event follows: the server must fetch the held one from the core while it is
  // created.
  ASSERT_TRUE(t_->core()->addServer(rt::make<KXPushServerAct>()));
  EXPECT_EQ(YonPushClient::shared().stateForTesting().deviceToken, (std::vector<uint8_t>{9, 8, 7}));
  // One server per identifier.
  EXPECT_FALSE(t_->core()->addServer(rt::make<KXPushServerAct>()));
}

TEST_F(KXPushServerTest, PassThroughMessagesReachReceiveListenersOnTheMainThreadUnlessOffline) {
  launch();
  auto p = plugin();
  call("addEventListener", {nullptr, "rcv", "receive"});
  auto& client = YonPushClient::shared();
  // Five messages and three deliveries: the offline one and the one without a payload are left
  // out. With a plugin on the list the server forwards all five, so the choice is made on the
  // plugin's side.
  onWorker([&] {
    client.emitPassThrough(R"({"title":"T","content":"offline","payload":1})", "t", "m", true, "a");
    client.emitPassThrough(R"({"title":"T","content":"online","payload":{"k":1}})", "t", "m", false, "a");
    client.emitPassThrough("plain words", "t", "m", false, "a");
    // The six bytes are not valid UTF-8. The message is still delivered, with empty fields, which
    // is the third expected result.
    client.emitPassThrough(std::string("\xff\xfe bad", 6), "t", "m", false, "a");
    client.emitPassThrough(std::nullopt, "t", "m", false, "a");
  });
  // Nothing may reach a page from the client's thread; the deliveries appear once the main loop
  // has run.
  EXPECT_TRUE(deliveries().empty());
  t_->loop().runUntilIdle();
  auto got = deliveries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, Json({{"title", "T"}, {"content", "online"}, {"payload", {{"k", 1}}}, {"aps", nullptr},
                                  {"type", "receive"}}));
  EXPECT_EQ(got[1].message["content"], "plain words");
  EXPECT_EQ(got[2].message, Json({{"title", ""}, {"content", ""}, {"payload", nullptr}, {"aps", nullptr},
                                  {"type", "receive"}}));
  // Text messages are not the client's; it saw none of these.
  EXPECT_TRUE(client.stateForTesting().remoteNotifications.empty());

  // A plugin gone before the hop runs hears nothing, and nothing breaks.
  onWorker([&] { client.emitPassThrough("late", "t", "m", false, "a"); });
  // The plugin was still on the list when the message came, so the server did not hold it. The
  // plugin's posted work then finds its owner gone, and the count stays at 3.
  t_->app()->feature()->destroyAll();
  p = nullptr;
  t_->loop().runUntilIdle();
  EXPECT_EQ(deliveries().size(), 3u);
}

TEST_F(KXPushServerTest, RemoteNotificationsGoToTheClientOnlyAsObjectsAndAlwaysToThePages) {
  launch();
  auto p = plugin();
  call("addEventListener", {nullptr, "rcv", "receive"});
  LMRCore::handleSysEvent(LMRSysEventRemoteNotification, rt::box(Json{{"aps", {{"alert", "hi"}}}}).get());
  // A bare text is a valid message for the page, but the client's list must contain just the
  // object sent before it.
  LMRCore::handleSysEvent(LMRSysEventRemoteNotification, rt::box(Json("just text")).get());
  t_->loop().runUntilIdle();
  EXPECT_EQ(YonPushClient::shared().stateForTesting().remoteNotifications,
            std::vector<Json>{Json({{"aps", {{"alert", "hi"}}}})});
  ASSERT_EQ(deliveries().size(), 2u);
  EXPECT_EQ(deliveries()[1].message["content"], "just text");
}

TEST_F(KXPushServerTest, TheCentersCallbacksReachEveryLivePluginAndCompleteOnce) {
  launch();
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  auto content = rt::make<UNNotificationContent>();
  content->userInfo = {{"aps", {{"alert", "hi"}}}};
  auto request = rt::make<UNNotificationRequest>("r", content, UNNotificationTriggerKind::Push);

  // No plugin: the server completes itself.
  EXPECT_EQ(center->present(request.get()), UNNotificationPresentationOptionNone);
  // The count guards the server's fallback: with no delegate, its own call is the one that
  // completes.
  EXPECT_EQ(center->completionCallsForTesting(), 1);

  auto p = plugin();
  auto extra = rt::make<KXPushActualize>();
  // A second plugin made by hand joins the server's list during its onCreate, which gives two
  // delegates without a second page.
  extra->onCreate();
  EXPECT_EQ(server_->multiDelegate()->delegates().size(), 2u);
  // The server clears the core's push flag just when the application is not active, so the state
  // has to change before the response.
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateInactive);
  EXPECT_TRUE(center->respond(request.get()));
  UIApplication::sharedApplication()->transitionToState(UIApplicationStateActive);
  EXPECT_FALSE(t_->core()->cmd()->push());  // opened from a notification
  // One call by the server above, plus one from each of the two plugins for this response.
  EXPECT_EQ(center->completionCallsForTesting(), 3);  // once per plugin; the first counts
  EXPECT_EQ(p->getRemoteMessageWithType("click").size(), 1u);
  EXPECT_EQ(extra->getRemoteMessageWithType("click").size(), 1u);

  // The list holds its delegates weakly, so dropping the last reference is enough and no removal
  // is needed here.
  extra = nullptr;  // a plugin that goes leaves the list
  EXPECT_EQ(server_->multiDelegate()->delegates().size(), 1u);
  EXPECT_EQ(center->present(request.get()), UNNotificationPresentationOptionNone);
}

TEST_F(KXPushServerTest, TheManifestNamesTheServicesTheCoreStartsAndEnds) {
  // Uses an application of its own, because here the manifest must start the server. The list
  // mixes one real server with an unknown name, a class that is no server and a number, none of
  // which may stop the real one from starting.
  LMRTestApplication t(Json{{"features", {{"Push", "KXPushActualize"}}},
                            {"servers", {"KXPushServerAct", "NoSuchClass", "KXPush", 3}}});
  rt::Ref<H5Service> s = t.core()->getServerByIdentifier("com.pushserver");
  ASSERT_TRUE(rt::cast<KXPushServerAct>(s.get()));
  EXPECT_TRUE(YonPushClient::shared().isStarted());
  EXPECT_FALSE(t.core()->getServerByIdentifier(""));
  // Ends the engine while the test application still exists; the server's shutdown must stop the
  // client with it.
  LMRCore::destoryEngine();
  EXPECT_FALSE(YonPushClient::shared().isStarted());
}

}  // namespace
