/*
 * Pins down how WeChat's way back into the application is read and how the client tracks its
 * requests. Two table tests feed the pure parsers with accepted and refused URLs and need no
 * client state. The other tests drive the shared client through registration, sends and returns,
 * with a recorder as delegate and the client's own log of calls as evidence. Since that client is
 * one object for the process, their fixture resets it around every test.
 */
#include "packages/wechat/WeChatClient.h"

#include <gtest/gtest.h>

namespace {

// Keeps a copy of each response in arrival order, so a test can check how many came and what they
// held after the handling call has returned.
struct Recorder : WXApiDelegate {
  std::vector<WXResponse> responses;
  void onResp(const WXResponse& r) override { responses.push_back(r); }
};

// For tests that touch the shared client; the parser tables use plain TEST because static parsing
// leaves nothing behind.
class WeChatClientTest : public ::testing::Test {
 protected:
  // Resetting before and after covers both directions: state left by earlier code cannot reach
  // this test, and its registrations and open requests do not reach the next.
  void SetUp() override { client().resetForTesting(); }
  void TearDown() override { client().resetForTesting(); }
  static WeChatClient& client() { return WeChatClient::shared(); }
};

TEST(WeChatReturnURL, Table) {
  using K = WXResponse::Kind;
  // For a refused row only `url` and `kind` matter; the remaining columns are fillers that the
  // loop does not compare.
  struct Case {
    const char* url;
    std::optional<K> kind;  // nothing: not WeChat's
    int code;
    std::optional<std::string> returnKey;
    std::string extMsg;
  };
  // Two rows with bad escapes differ on purpose: "%zz" is not an escape at all and refuses the
  // whole URL, while "%FF" decodes to a byte that is not UTF-8, so the payment counts and just its
  // key is dropped. "a%20b%26c" gives "a b&c", which shows that the query is split at "&" before
  // values are decoded.
  const Case cases[] = {
      {"wxapp1://pay/?ret=0&returnKey=abc", K::Pay, 0, "abc", ""},
      {"WXAPP1://PAY/?ret=-2", K::Pay, -2, std::nullopt, ""},  // scheme and action without case
      {"wxapp1://pay?ret=-1&returnKey=a%20b%26c", K::Pay, -1, "a b&c", ""},
      {"wxapp1://pay/?returnKey=k&ret=0&ret=5", K::Pay, 0, "k", ""},  // the first value counts
      {"wxapp1://pay/?returnKey=&ret=0", K::Pay, 0, "", ""},
      {"wxapp1://launchminiprogram/?ret=0&extMsg=%7B%22a%22%3A1%7D", K::LaunchMiniProgram, 0, std::nullopt, "{\"a\":1}"},
      {"wxapp1://oauth/?code=1", K::Other, 0, std::nullopt, ""},
      {"wxapp1://pay/?ret=zero", std::nullopt, 0, std::nullopt, ""},
      {"wxapp1://pay/?ret=", std::nullopt, 0, std::nullopt, ""},
      {"wxapp1://pay/?ret=1.5", std::nullopt, 0, std::nullopt, ""},
      {"wxapp1://pay/?ret=99999999999", std::nullopt, 0, std::nullopt, ""},
      {"wxapp1://pay/?ret=0&returnKey=%FF", K::Pay, 0, std::nullopt, ""},  // a key that is not UTF-8 is no key
      {"wxapp1://pay/?ret=0&returnKey=%zz", std::nullopt, 0, std::nullopt, ""},
      {"wxapp1://pay/extra?ret=0", std::nullopt, 0, std::nullopt, ""},
      {"wxapp2://pay/?ret=0", std::nullopt, 0, std::nullopt, ""},
      {"wxapp1:pay?ret=0", std::nullopt, 0, std::nullopt, ""},
      {"https://pay/?ret=0", std::nullopt, 0, std::nullopt, ""},
      {"not a url", std::nullopt, 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The app id has a capital A that no row's scheme repeats, so each accepted row also proves
    // that case is ignored.
    auto r = WeChatClient::parseReturnURL(c.url, "wxApp1");
    // An ASSERT leaves the test at the first mismatch, which keeps the dereferences below from
    // running on an empty result or an empty expected kind.
    ASSERT_EQ(r.has_value(), c.kind.has_value());
    if (!r) continue;
    EXPECT_EQ(r->kind, *c.kind);
    EXPECT_EQ(r->errCode, c.code);
    EXPECT_EQ(r->returnKey, c.returnKey);
    EXPECT_EQ(r->extMsg, c.extMsg);
  }
  // With an empty app id, the URL's empty scheme would compare equal; it must still be refused.
  EXPECT_FALSE(WeChatClient::parseReturnURL("://pay/?ret=0", ""));
}

TEST(WeChatUniversalLink, Table) {
  struct Case {
    const char* page;
    const char* link;
    bool handled;
    int code;
  };
  // The link must match by whole path segments: "/app" accepts "/app/wxapp1/pay" but not
  // "/application/wxapp1/pay", though both begin with the same text. The host ignores case,
  // whereas another scheme, port or app id refuses the page, and an empty registered link matches
  // nothing.
  const Case cases[] = {
      {"https://vorland.example/app/wxapp1/pay/?ret=0&returnKey=r", "https://vorland.example/app/", true, 0},
      {"https://VORLAND.example/app/wxapp1/pay?ret=-2", "https://vorland.example/app", true, -2},
      {"https://vorland.example/app/wxapp1/pay/?ret=0", "https://vorland.example/other/", false, 0},
      {"https://vorland.example/application/wxapp1/pay/?ret=0", "https://vorland.example/app", false, 0},
      {"https://evil.example/app/wxapp1/pay/?ret=0", "https://vorland.example/app/", false, 0},
      {"http://vorland.example/app/wxapp1/pay/?ret=0", "https://vorland.example/app/", false, 0},
      {"https://vorland.example:8443/app/wxapp1/pay/?ret=0", "https://vorland.example/app/", false, 0},
      {"https://vorland.example/app/wxapp2/pay/?ret=0", "https://vorland.example/app/", false, 0},
      {"https://vorland.example/app/wxapp1/pay/more?ret=0", "https://vorland.example/app/", false, 0},
      {"https://vorland.example/app/wxapp1/", "https://vorland.example/app/", false, 0},
      {"https://vorland.example/app/wxapp1/pay/?ret=0", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " with " + c.link);
    auto r = WeChatClient::parseUniversalLink(c.page, c.link, "wxapp1");
    ASSERT_EQ(r.has_value(), c.handled);
    // Every accepted row is a payment, so the kind is fixed here instead of having a column.
    if (r) {
      EXPECT_EQ(r->kind, WXResponse::Kind::Pay);
      EXPECT_EQ(r->errCode, c.code);
    }
  }
}

TEST_F(WeChatClientTest, TheLastRegistrationIsInForceForReturns) {
  Recorder d;
  EXPECT_FALSE(client().registerApp("", "https://a.example/"));
  EXPECT_FALSE(client().handleOpenURL("wxone://pay/?ret=0", &d));  // nothing registered
  ASSERT_TRUE(client().registerApp("wxone", "https://a.example/"));
  ASSERT_TRUE(client().registerApp("wxtwo", "https://b.example/l/"));
  // The first registration no longer counts once the second is made, so its scheme is now a
  // stranger's.
  EXPECT_FALSE(client().handleOpenURL("wxone://pay/?ret=0", &d));
  EXPECT_TRUE(client().handleOpenURL("wxtwo://pay/?ret=0", &d));
  EXPECT_TRUE(client().handleOpenUniversalLink(
      {{"activityType", "NSUserActivityTypeBrowsingWeb"}, {"webpageURL", "https://b.example/l/wxtwo/pay/?ret=-1"}}, &d));
  // The page is one that would be accepted; the activity type alone refuses it.
  EXPECT_FALSE(client().handleOpenUniversalLink(
      {{"activityType", "other"}, {"webpageURL", "https://b.example/l/wxtwo/pay/?ret=-1"}}, &d));
  // Of the five handle calls two were accepted: the "wxtwo" URL and the universal link, in that
  // order, so index 1 holds the link's -1.
  ASSERT_EQ(d.responses.size(), 2u);
  EXPECT_EQ(d.responses[1].errCode, -1);
  auto s = client().stateForTesting();
  // The refused empty app id left no entry, so two registrations remain of three attempts.
  ASSERT_EQ(s.registrations.size(), 2u);
  // Refused calls are logged too: three URLs and two universal links.
  EXPECT_EQ(s.handleDelegates.size(), 5u);
  EXPECT_EQ(s.handleDelegates.back(), &d);
}

TEST_F(WeChatClientTest, APaymentStaysOpenUntilTheUserAnswers) {
  std::vector<bool> sent;
  auto note = [&](bool ok) { sent.push_back(ok); };
  WXPayRequest req{"wxone", "p1", "prepay-1", "Sign=WXPay", "n", 17, "s"};
  client().sendPayRequest(req, note);  // not registered
  ASSERT_TRUE(client().registerApp("wxone", ""));
  client().setInstalled(false);
  client().sendPayRequest(req, note);
  client().setInstalled(true);
  client().setTakesRequests(false);
  client().sendPayRequest(req, note);
  // The three sends so far failed for want of a registration, of WeChat and of its willingness,
  // and a failed send must not open a payment.
  EXPECT_FALSE(client().returnURLForPayment(0, "k"));
  client().setTakesRequests(true);
  client().sendPayRequest(req, note);
  client().sendPayRequest(req, nullptr);  // no completion: nothing to call
  // Completions run inline here, so the order is settled already. Five sends give four entries
  // because the last had no completion.
  EXPECT_EQ(sent, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(client().stateForTesting().payRequests.size(), 5u);
  // Index 3 is the first accepted send, after three refused ones that were logged as well.
  EXPECT_EQ(client().stateForTesting().payRequests[3].prepayId, "prepay-1");

  EXPECT_TRUE(client().hasOpenPayment());
  // The key's own "%" becomes "%25", so the literal text "%7B" travels as "%257B" and does not
  // come back as "{".
  EXPECT_EQ(client().returnURLForPayment(0, "key with space&more%7B"),
            "wxone://pay/?ret=0&returnKey=key%20with%20space%26more%257B");
  EXPECT_FALSE(client().hasOpenPayment());
  // Two sends were accepted above, yet one answer leaves nothing open: a later payment replaces
  // the open one instead of queueing behind it.
  EXPECT_FALSE(client().returnURLForPayment(0, std::nullopt));

  // What the client hands back parses into the same answer.
  client().sendPayRequest(req, nullptr);
  auto url = client().returnURLForPayment(-2, std::nullopt);
  ASSERT_TRUE(url);
  auto r = WeChatClient::parseReturnURL(*url, "wxone");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errCode, -2);
  EXPECT_FALSE(r->returnKey);

  // A return URL that reached the application by other means answers it too.
  client().sendPayRequest(req, nullptr);
  Recorder d;
  EXPECT_TRUE(client().handleOpenURL("wxone://launchminiprogram/?ret=0", &d));
  // A mini-program's answer leaves the payment open; the two kinds of request are closed
  // separately.
  EXPECT_TRUE(client().hasOpenPayment());
  // A failure closes the payment as a success would, because the user has answered either way.
  EXPECT_TRUE(client().handleOpenURL("wxone://pay/?ret=-1", &d));
  EXPECT_FALSE(client().hasOpenPayment());

  client().sendLaunchMiniProgram({"gh_1", "pages/a", 1}, nullptr);
  url = client().returnURLForMiniProgram(0, "back to you");
  ASSERT_TRUE(url);
  r = WeChatClient::parseReturnURL(*url, "wxone");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, WXResponse::Kind::LaunchMiniProgram);
  EXPECT_EQ(r->extMsg, "back to you");
}

}  // namespace
