/*
 * Tests the WeChat channel from configuration to result, mostly through page calls on a test
 * application. A test lists the channels first, because that creates them, then pays and brings
 * WeChat back by sending the system event for an opened URL or a universal link. Answers are read
 * from the sink by callback id, while the shared WeChat client shows what was registered and sent.
 * Channels made directly, without the manager, cover configuration and the contest over who
 * receives the result.
 */
#include "plugins/payment/KXWXPay.h"

#include <gtest/gtest.h>

#include "core/base/LMRSysEvent.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/ui/UIApplication.h"
#include "plugins/payment/KXPlatbyManager.h"
#include "runtime/Boxing.h"

namespace {

using vor::Json;

// The app id is in capitals while the fixture configures "wxdemo", so sending this order also
// proves that letter case is ignored.
const Json kOrder = {{"appid", "WXDEMO"},        {"partnerid", "1000000001"}, {"prepayid", "prepay-1"},
                     {"package", "Sign=WXPay"},  {"noncestr", "nonce"},       {"timestamp", 1797260529},
                     {"sign", "signature"}};

// Works on its own copy, so the shared order stays intact. A null value removes the key instead of
// storing null.
Json with(Json order, const std::string& key, Json value) {
  if (value.is_null()) {
    order.erase(key);
  } else {
    order[key] = std::move(value);
  }
  return order;
}

class KXWXPayTest : public ::testing::Test {
 protected:
  KXWXPayTest() {
    // Registrations, sent requests and the installed and refusing switches live in a client shared
    // by the process.
    client().resetForTesting();
    t_.app()->setInfoPlist(
        {{"weixin", {{"appid", "wxdemo"}, {"appSecret", "never-read"}, {"UniversalLinks", "https://pay.example/app/"}}}});
  }
  ~KXWXPayTest() override { client().resetForTesting(); }
  static WeChatClient& client() { return WeChatClient::shared(); }

  // Has to run before `pay`: until the first list no channel exists and a request would end in -3.
  void list() { ASSERT_TRUE(t_.call("Payment", "getChannels", Json{"list"}).ok()); }
  void pay(const Json& order, const std::string& cb) {
    ASSERT_TRUE(t_.call("Payment", "request", Json{"wxpay", order, cb}).ok());
  }
  // WeChat comes back into the application as the shell would bring it.
  void openURL(const std::string& url) {
    // The event carries an array of the URL and an options object, boxed for the runtime.
    LMRCore::handleSysEvent(LMRSysEventOpenURL, rt::box(Json::array({url, Json::object()})).get());
    // Lets queued work finish, so the answers can be read right after this returns.
    t_.loop().runUntilIdle();
  }
  std::vector<LMRPageAnswer> answers(const std::string& cb) { return t_.sink().answersFor(cb); }

  // "wxpay" is the only channel here, so `message[0]` of a list answer is always WeChat's entry.
  LMRTestApplication t_{{{"features", {{"Payment", {{"class", "KXPlatbyManager"}, {"extends", {{"wxpay", "KXWXPay"}}}}}}}}};
};

TEST_F(KXWXPayTest, ConfigurationFromTheWeixinEntryOrTheURLTypes) {
  struct Case {
    const char* what;
    Json plist;
    std::optional<std::string> appId;
    std::string link;
    bool ready;
  };
  // The second case takes "wxb", the first scheme, although the type is spelled "WeiXin", and its
  // link comes from the application's own "UniversalLink". An "appid" of 42 is not a text and
  // there is no URL type to fall back on, so nothing is configured.
  const Case cases[] = {
      {"weixin entry", {{"weixin", {{"appid", "wxa"}, {"UniversalLinks", "https://a.example/"}}}}, "wxa",
       "https://a.example/", true},
      {"URL type named in other letters, first scheme",
       {{"CFBundleURLTypes",
         Json::array({{{"CFBundleURLName", "other"}, {"CFBundleURLSchemes", {"x"}}},
                      {{"CFBundleURLName", "WeiXin"}, {"CFBundleURLSchemes", {"wxb", "wxc"}}}})},
        {"UniversalLink", "https://app.example/"}},
       "wxb", "https://app.example/", true},
      {"URL type without schemes", {{"CFBundleURLTypes", Json::array({{{"CFBundleURLName", "weixin"}}})}},
       std::nullopt, "", false},
      {"nothing", Json::object(), std::nullopt, "", false},
      {"appid that is no text", {{"weixin", {{"appid", 42}}}}, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings the registrations back to zero, so the count below belongs to this case alone.
    client().resetForTesting();
    // `init` reads the property list only once, so it has to be replaced before the channel is
    // made.
    t_.app()->setInfoPlist(c.plist);
    auto channel = rt::make<KXWXPay>();
    channel->init();
    EXPECT_EQ(channel->urlScheme(), c.appId);
    EXPECT_EQ(channel->wxUniversalLink(), c.link);
    EXPECT_EQ(channel->serviceReady(), c.ready);
    auto regs = client().stateForTesting().registrations;
    // One registration with an app id and none without: an unconfigured channel must not contact
    // the client.
    ASSERT_EQ(regs.size(), c.appId ? 1u : 0u);
    if (c.appId) {
      EXPECT_EQ(regs[0].appId, *c.appId);
      EXPECT_EQ(regs[0].universalLink, c.link);
      // No payment is in flight, so the newest channel becomes the handler.
      EXPECT_EQ(QXYonityHandleMediator::sharedMediator()->qxyonity_wxHandler().get(), channel.get());
    }
  }
  // Installed or not decides readiness, checked again at each list.
  t_.app()->setInfoPlist({{"weixin", {{"appid", "wxa"}}}});
  // Set before the channel exists, so both its making and its first list see WeChat as missing.
  client().setInstalled(false);
  list();
  EXPECT_EQ(answers("list").at(0).message[0]["serviceReady"], false);
  client().setInstalled(true);
  ASSERT_TRUE(t_.call("Payment", "getChannels", Json{"list-2"}).ok());
  // The same channel turns ready without being made again, because building its list entry asks
  // the client anew.
  EXPECT_EQ(answers("list-2").at(0).message[0]["serviceReady"], true);
}

TEST_F(KXWXPayTest, OrdersAreCheckedInOrderAndSentAsGiven) {
  list();
  // A case has either a code, when the order is refused, or a time, when it is sent.
  struct Case {
    const char* what;
    Json order;
    std::optional<int> code;  // nothing: sent
    std::optional<uint32_t> timeStamp;
  };
  // The limits of the time: 4294967295 is the largest 32-bit value and is sent, while 4294967296
  // and "-5" are refused. "12.7" is cut to 12; an array or no time at all gives 0. An order
  // wrapped in an array is not an object, so it is refused as well.
  const Case cases[] = {
      {"a dictionary", kOrder, std::nullopt, 1797260529u},
      {"its JSON text", Json(kOrder.dump()), std::nullopt, 1797260529u},
      {"no appid: no comparison", with(kOrder, "appid", nullptr), std::nullopt, 1797260529u},
      {"a decimal text time", with(kOrder, "timestamp", "12.7"), std::nullopt, 12u},
      {"an array time", with(kOrder, "timestamp", Json::array({1})), std::nullopt, 0u},
      {"no time", with(kOrder, "timestamp", nullptr), std::nullopt, 0u},
      {"largest time", with(kOrder, "timestamp", 4294967295LL), std::nullopt, 4294967295u},
      {"time past 32 bits", with(kOrder, "timestamp", 4294967296LL), -1, std::nullopt},
      {"negative time", with(kOrder, "timestamp", "-5"), -1, std::nullopt},
      {"not an object", Json::array({kOrder}), -1, std::nullopt},
      {"text that is not JSON", Json("{"), -1, std::nullopt},
      {"missing field", with(kOrder, "prepayid", nullptr), -1, std::nullopt},
      {"field that is no text", with(kOrder, "sign", 12), -1, std::nullopt},
      {"another app id", with(kOrder, "appid", "wxother"), 9, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests pile up in the client over the loop, so the difference is checked, not the total.
    size_t sentBefore = client().stateForTesting().payRequests.size();
    // The description doubles as the callback id, so it must be unique among the cases.
    pay(c.order, c.what);
    auto a = answers(c.what);
    auto sent = client().stateForTesting().payRequests;
    if (c.code) {
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].status, 2);
      EXPECT_EQ(a[0].message["code"], *c.code);
      EXPECT_EQ(sent.size(), sentBefore);
    } else {
      // A sent order stays unanswered here because WeChat never returns in this test.
      EXPECT_TRUE(a.empty());
      ASSERT_EQ(sent.size(), sentBefore + 1);
      EXPECT_EQ(sent.back().timeStamp, *c.timeStamp);
      EXPECT_EQ(sent.back().prepayId, "prepay-1");
      // Empty only for the dictionary without "appid". The JSON text case is not an object on this
      // side, yet the order inside it has the id.
      EXPECT_EQ(sent.back().openID, c.order.is_object() && !c.order.contains("appid") ? "" : "WXDEMO");
    }
  }
  // `rfind` from position 0 tests for a prefix, so the rest of the wording may change.
  EXPECT_EQ(answers("another app id").at(0).message["message"].get<std::string>().rfind("The payment appid", 0), 0u);

  // Not installed comes after the app id check; not configured before both.
  client().setInstalled(false);
  pay(with(kOrder, "appid", "wxother"), "other-not-installed");
  // Both conditions hold, a foreign app id and no WeChat, and the app id is reported.
  EXPECT_EQ(answers("other-not-installed").at(0).message["code"], 9);
  pay(kOrder, "not-installed");
  EXPECT_EQ(answers("not-installed").at(0).message["code"], -8);
  client().setInstalled(true);
  client().setTakesRequests(false);
  pay(kOrder, "refused");
  // The client refuses in its completion, after all checks have passed; the text is the general
  // one for -1.
  EXPECT_EQ(answers("refused").at(0).message, (Json{{"code", -1}, {"message", "Execution error"}}));
}

// Builds its own application because the fixture would configure an app id.
TEST(KXWXPayUnconfigured, WithoutAnAppIdRequestsAreNotConfigured) {
  WeChatClient::shared().resetForTesting();
  LMRTestApplication t(Json{{"features", {{"Payment", {{"class", "KXPlatbyManager"}, {"extends", {{"wxpay", "KXWXPay"}}}}}}}});
  ASSERT_TRUE(t.call("Payment", "getChannels", Json{"list"}).ok());
  EXPECT_EQ(t.sink().answersFor("list").at(0).message[0]["serviceReady"], false);
  ASSERT_TRUE(t.call("Payment", "request", Json{"wxpay", kOrder, "cb"}).ok());
  // The order does carry an app id, but with none configured there is nothing to compare it with,
  // so -7 comes before 9.
  EXPECT_EQ(t.sink().answersFor("cb").at(0).message["code"], -7);
  // A malformed order is reported first.
  ASSERT_TRUE(t.call("Payment", "request", Json{"wxpay", 5, "cb2"}).ok());
  // 5 is not an order, and the order's shape is checked before the configuration.
  EXPECT_EQ(t.sink().answersFor("cb2").at(0).message["code"], -1);
}

TEST_F(KXWXPayTest, WeChatsWayBackAnswersThePaymentOnce) {
  list();
  struct Case {
    const char* url;
    int status;
    Json message;
  };
  // "k%201" arrives decoded as "k 1", and a missing return key becomes an empty text. The third
  // URL has its scheme in capitals and is still recognised. Failures also carry the address of the
  // error codes.
  const Case cases[] = {
      {"wxdemo://pay/?ret=0&returnKey=k%201", 1, {{"channel", "wxpay"}, {"rawdata", "k 1"}}},
      {"wxdemo://pay/?ret=0", 1, {{"channel", "wxpay"}, {"rawdata", ""}}},
      {"WXDEMO://pay/?ret=-2", 2,
       {{"code", -2}, {"message", "User cancelled"}, {"sdkErrorURL", KXWXPay::kErrorCodesURL}}},
      {"wxdemo://pay/?ret=-5", 2,
       {{"code", -5}, {"message", "File input or output error"}, {"sdkErrorURL", KXWXPay::kErrorCodesURL}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh callback id per payment, so a late or repeated answer can't be counted for another
    // case.
    std::string cb = "pay-" + std::to_string(n++);
    pay(kOrder, cb);
    openURL(c.url);
    openURL(c.url);  // a second return has no payment to answer
    auto a = answers(cb);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, c.status);
    EXPECT_EQ(a[0].message, c.message);
  }
  // One answer to the list plus four payments makes five. Counting the whole sink also catches an
  // answer from the second return under some other callback id.
  EXPECT_EQ(t_.sink().answers().size(), 1u + std::size(cases));

  // Not WeChat's URL, or a malformed one: the payment stays in flight.
  pay(kOrder, "later");
  // The first URL has a foreign scheme and the second a result that is not a number; neither may
  // use up the payment, which the universal link then completes.
  openURL("otherapp://pay/?ret=0");
  openURL("wxdemo://pay/?ret=ok");
  EXPECT_TRUE(answers("later").empty());
  // A universal link brings it back too.
  LMRCore::handleSysEvent(LMRSysEventUserActivity,
                          rt::box(Json{{"activityType", "NSUserActivityTypeBrowsingWeb"},
                                       {"webpageURL", "https://pay.example/app/wxdemo/pay/?ret=0&returnKey=u"}})
                              .get());
  t_.loop().runUntilIdle();
  ASSERT_EQ(answers("later").size(), 1u);
  EXPECT_EQ(answers("later")[0].message["rawdata"], "u");

  // A mini-program's answer is kept for the core; it answers no page.
  QXYonityHandleMediator::setLaunchFromWXReq("");
  // Runs the other branch of `onResp`, which hands the text to the mediator instead of a page.
  openURL("wxdemo://launchminiprogram/?ret=0&extMsg=hello");
  EXPECT_EQ(QXYonityHandleMediator::launchFromWXReq(), "hello");
}

TEST_F(KXWXPayTest, TheResultGoesToTheChannelWhosePaymentIsInFlight) {
  list();
  // Acceptance now arrives after the request call has returned, as a later step of the loop.
  client().setDeferCompletionsForTesting(true);
  pay(kOrder, "paying");  // the loop has run the deferred completion
  // Another web view's channel is made while the payment is in flight.
  auto other = rt::make<KXWXPay>();
  // Registers with the client but finds the first channel paying, so it leaves the handler alone;
  // its list entry below does the same.
  other->init();
  (void)other->JSDict();
  // Registration is not held back by the payment, only the handler is, so both channels count
  // twice.
  EXPECT_EQ(client().stateForTesting().registrations.size(), 4u) << "init, list, other's init and list";
  // Had the second channel taken the handler, this result would reach a channel without a callback
  // and the page would wait forever.
  openURL("wxdemo://pay/?ret=0&returnKey=r");
  ASSERT_EQ(answers("paying").size(), 1u);
  EXPECT_EQ(answers("paying")[0].status, 1);
  // With nothing in flight, the newest channel takes the way back.
  (void)other->JSDict();
  // The answer ended the first channel's payment, so this time the registration takes the handler.
  EXPECT_EQ(QXYonityHandleMediator::sharedMediator()->qxyonity_wxHandler().get(), other.get());
}

TEST_F(KXWXPayTest, InstallOpensTheClientsInstallAddress) {
  list();
  ASSERT_TRUE(t_.call("Payment", "installService", Json{"wxpay"}).ok());
  auto opened = UIApplication::sharedApplication()->openedURLsForTesting();
  ASSERT_FALSE(opened.empty());
  // Only the last address is compared, because the application object is shared and may already
  // hold others.
  EXPECT_EQ(opened.back(), WeChatClient::installURL());
}

}  // namespace
