/*
 * Drives the bridge against the real shared WeChatClient and checks both directions. Outgoing
 * launches are read back from the client's recorded state or through their completions; incoming
 * answers are simulated by opening links and collected in AdDelegate's messages. Because the
 * client is shared by the process, the fixture resets it around each test, and a test registers an
 * app id before it expects links or launches to succeed.
 */
#include "plugins/ad/QXYonAdWmApi.h"

#include <gtest/gtest.h>

#include "runtime/NSString.h"

namespace {

// The advertising code's delegate.
class AdDelegate : public rt::Object {
  RT_DECLARE(AdDelegate)
 public:
  AdDelegate() = default;
  void wxApiOnResp(NSString* extMsg) { messages.push_back(extMsg ? extMsg->utf8() : "(nil)"); }
  std::vector<std::string> messages;
};

}  // namespace

// The bridge finds the method by selector at run time, so without this entry respondsTo would fail
// and messages would stay empty.
RT_DEFINE(AdDelegate, rt::Object, [](auto& b) { b.template method<&AdDelegate::wxApiOnResp>("wxApiOnResp:"); })

namespace {

class QXYonAdWmApiTest : public ::testing::Test {
 protected:
  void SetUp() override { client().resetForTesting(); }
  void TearDown() override { client().resetForTesting(); }
  static WeChatClient& client() { return WeChatClient::shared(); }
  // The core makes the bridge by its class name.
  static rt::Ref<QXYonAdWmApi> make() {
    // An unregistered class gives null here, which the tests that assert on api report.
    rt::ClassInfo* cls = rt::getClass("QXYonAdWmApi");
    return cls ? rt::cast<QXYonAdWmApi>(cls->allocInstance()) : nullptr;
  }
};

TEST_F(QXYonAdWmApiTest, MiniProgramTypes) {
  auto api = make();
  ASSERT_TRUE(api);
  const struct {
    std::optional<std::string> type;
    // "01" tells text comparison from number parsing, which would give 1.
    int sent;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 0}, {"01", 0}, {"", 0}, {std::nullopt, 0}};
  ASSERT_TRUE(api->registerApp("wxad", "https://ad.example/", nullptr));
  for (const auto& c : cases) api->launchMiniProgram("gh_1", "pages/x", c.type ? &*c.type : nullptr, nullptr);
  auto launches = client().stateForTesting().launches;
  // Fatal on a mismatch, since the loop below indexes launches by case number.
  ASSERT_EQ(launches.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(launches[i].miniProgramType, cases[i].sent) << i;
  EXPECT_EQ(launches[0].userName, "gh_1");
  EXPECT_EQ(launches[0].path, "pages/x");
}

TEST_F(QXYonAdWmApiTest, CompletionsGetTheSendResult) {
  auto api = make();
  std::vector<bool> got;
  const std::string type = "1";
  api->launchMiniProgram("gh", "p", &type, [&](bool sent) { got.push_back(sent); });  // not registered
  ASSERT_TRUE(api->registerApp("wxad", "", nullptr));
  api->launchMiniProgram("gh", "p", &type, [&](bool sent) { got.push_back(sent); });
  client().setInstalled(false);
  EXPECT_FALSE(api->isWXAppInstalled());
  api->launchMiniProgram("gh", "p", &type, [&](bool sent) { got.push_back(sent); });
  // One result per launch, in order: before registration false, registered true, client not
  // installed false. They are compared straight away, so each completion has to run before its
  // launch call returns.
  EXPECT_EQ(got, (std::vector<bool>{false, true, false}));
}

TEST_F(QXYonAdWmApiTest, OnlyLaunchAnswersReachTheDelegateWhileItLives) {
  auto api = make();
  auto delegate = rt::make<AdDelegate>();
  ASSERT_TRUE(api->registerApp("wxad", "https://ad.example/l/", delegate.get()));
  EXPECT_TRUE(api->handleOpenUrl("wxad://launchminiprogram/?ret=0&extMsg=from%20ad"));
  EXPECT_TRUE(api->handleOpenUniversalLink({{"activityType", "NSUserActivityTypeBrowsingWeb"},
                                             {"webpageURL", "https://ad.example/l/wxad/launchminiprogram/?ret=0&extMsg=2"}}));
  // A payment's answer reaches neither the delegate nor anyone else.
  EXPECT_TRUE(api->handleOpenUrl("wxad://pay/?ret=0&returnKey=k"));
  // The scheme is not the registered app id, so the client refuses the link; the payment link
  // above was accepted although its answer went nowhere.
  EXPECT_FALSE(api->handleOpenUrl("wxother://launchminiprogram/?ret=0"));
  EXPECT_EQ(delegate->messages, (std::vector<std::string>{"from ad", "2"}));

  // Held weakly: once released, answers are dropped.
  rt::WeakRef<AdDelegate> weak = delegate.get();
  // Drops the last strong reference, as the failed lock below confirms. The late link still
  // returns true, because the client handles it and the answer is dropped afterwards in onResp.
  delegate = nullptr;
  EXPECT_FALSE(weak.lock());
  EXPECT_TRUE(api->handleOpenUrl("wxad://launchminiprogram/?ret=0&extMsg=late"));
  // A delegate that does not answer wxApiOnResp: is skipped.
  auto plain = rt::str("no wxApiOnResp: here");
  // plain stays alive through the call, so the weak lock succeeds and the selector check alone
  // stops the message.
  ASSERT_TRUE(api->registerApp("wxad", "", plain.get()));
  EXPECT_TRUE(api->handleOpenUrl("wxad://launchminiprogram/?ret=0&extMsg=x"));
}

TEST_F(QXYonAdWmApiTest, TheLastRegistrationIsInForce) {
  auto api = make();
  ASSERT_TRUE(api->registerApp("wxad", "", nullptr));
  ASSERT_TRUE(client().registerApp("wxpay-app", ""));  // the payment channel registers again
  // The second registration went straight to the client, not through the bridge, yet the bridge
  // now refuses wxad links and accepts the new id's.
  EXPECT_FALSE(api->handleOpenUrl("wxad://launchminiprogram/?ret=0"));
  EXPECT_TRUE(api->handleOpenUrl("wxpay-app://launchminiprogram/?ret=0"));
}

}  // namespace
