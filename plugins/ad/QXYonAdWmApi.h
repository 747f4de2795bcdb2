// The advertising code's bridge to the WeChat client (QXYonAdWmSDKProtocol.h): made by
// the core by its class name. Registration here replaces the payment channel's with the
// WeChat client (the last registration is in force for the process, and the channel
// registers again at the next channel list). Responses that come through the bridge
// reach its delegate only as mini-program launch messages; any other, a payment's
// included, is dropped here and does not reach the payment channel.
//
// Threads: main thread.
#pragma once

#include "core/engine/QXYonAdWmSDKProtocol.h"
#include "packages/wechat/WeChatClient.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

class QXYonAdWmApi : public rt::Object, public QXYonAdWmSDKProtocol, public WXApiDelegate {
  RT_DECLARE(QXYonAdWmApi)

  QXYonAdWmApi() = default;

  bool registerApp(const std::string& appId, const std::string& universalLink, rt::Object* delegate) override;
  bool handleOpenUrl(const std::string& url) override;
  bool handleOpenUniversalLink(const vor::Json& activity) override;
  bool isWXAppInstalled() override;
  void launchMiniProgram(const std::string& userName, const std::string& path, const std::string* type,
                         std::function<void(bool sent)> completion) override;

  // "0", "1", "2" -> 0, 1, 2; anything else or none -> 0.
  static int getMiniProgramType(const std::string* type);

  // WXApiDelegate
  void onResp(const WXResponse& response) override;

 private:
  rt::WeakRef<rt::Object> apiDelegate_;
};
