// The WeChat Pay channel ("wxpay"): registers the application with the WeChat client,
// hands a page's prepared order to WeChat as a payment request, and answers the page
// when WeChat comes back into the application (a return URL or a universal link, which
// the core's URL mediator passes on).
//
// Configuration (the application's Info.plist): "weixin" {"appid", "UniversalLinks"};
// without an app id there, the first URL type named "weixin" (any letter case) gives its
// first URL scheme; without a universal link there, the application's. The "weixin"
// app secret is never read. Without an app id nothing is registered and the channel is
// not ready; with one, it is ready when WeChat is installed.
//
// "request" [id, order, cb]: the order is a JSON object or its text with text "partnerid",
// "prepayid", "package", "noncestr", "sign", optional "appid" (must be the configured
// one, letter case ignored) and "timestamp" (number or text; 0 for another type, an
// unsigned 32-bit value). Answers: -1 with the reason for an order that is not one; -7
// without an app id; 9 for another app id; -8 without WeChat; -1 when WeChat refuses the
// request; then, when WeChat returns, status 1 {"channel": "wxpay", "rawdata": return key
// or ""} or WeChat's error code (-2: the user cancelled). Only that payment's page is
// answered, once. The answer is what WeChat reported through the way back into the
// application, which anything may open: it is not proof of payment; servers confirm.
//
// The channel is the mediator's WeChat handler from `init` (unless another channel's
// payment is in flight) and again from each request it sends, so the result goes to the
// channel whose request is in flight.
//
// Threads: main thread.
#pragma once

#include <optional>
#include <string>

#include "core/app/QXYonityHandleMediator.h"
#include "packages/wechat/WeChatClient.h"
#include "plugins/payment/KXPlatby.h"

class KXWXPay : public KXPlatby, public QXYonityHandleProtocol, public WXApiDelegate {
  RT_DECLARE(KXWXPay)

  KXWXPay() = default;

  void init() override;
  void request(KXMethod* method) override;
  vor::Json JSDict() override;
  void installService() override;
  std::string errorMsgWithCode(int code) override;

  // WXApiDelegate
  void onResp(const WXResponse& response) override;
  // QXYonityHandleProtocol
  bool qxyonity_handleOpenURL(const std::string& url) override;
  bool qxyonity_handleOpenUniversalLink(const vor::Json& activity) override;

  const std::optional<std::string>& urlScheme() const { return urlScheme_; }
  const std::string& wxUniversalLink() const { return wxUniversalLink_; }
  const std::optional<std::string>& callBackID() const { return callBackID_; }

  // The page of WeChat Pay's error codes (given to `setSdkErrorURL`).
  static constexpr const char* kErrorCodesURL = "https://developers.weixin.invalid/pay/app/error-codes";

 private:
  // Registers again and becomes the mediator's handler; refreshes readiness.
  void registerWithClient(bool takeHandler);

  std::optional<std::string> urlScheme_;
  std::string wxUniversalLink_;
  std::optional<std::string> callBackID_;
  // From a request WeChat accepted (or is deciding on) until its response.
  bool paying_ = false;
};
