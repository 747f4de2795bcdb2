/*
 * Forwards registration, link handling and launches to the shared WeChatClient, and carries launch
 * answers back. The link handlers pass this object as the client's delegate, so an answer arrives
 * in onResp, which sends its extMsg on to the delegate given to registerApp.
 */
#include "plugins/ad/QXYonAdWmApi.h"

#include "runtime/NSString.h"
#include "runtime/Send.h"

RT_DEFINE(QXYonAdWmApi, rt::Object)

bool QXYonAdWmApi::registerApp(const std::string& appId, const std::string& universalLink, rt::Object* delegate) {
  // Stored before the client answers, so even a failed registration replaces the previous
  // delegate, and null clears it.
  apiDelegate_ = delegate;
  return WeChatClient::shared().registerApp(appId, universalLink);
}

bool QXYonAdWmApi::handleOpenUrl(const std::string& url) { return WeChatClient::shared().handleOpenURL(url, this); }

bool QXYonAdWmApi::handleOpenUniversalLink(const vor::Json& activity) {
  return WeChatClient::shared().handleOpenUniversalLink(activity, this);
}

bool QXYonAdWmApi::isWXAppInstalled() { return WeChatClient::shared().isWXAppInstalled(); }

int QXYonAdWmApi::getMiniProgramType(const std::string* type) {
  if (!type) return 0;
  if (*type == "1") return 1;
  if (*type == "2") return 2;
  return 0;
}

void QXYonAdWmApi::launchMiniProgram(const std::string& userName, const std::string& path, const std::string* type,
                                     std::function<void(bool)> completion) {
  WeChatClient::shared().sendLaunchMiniProgram({userName, path, getMiniProgramType(type)}, std::move(completion));
}

void QXYonAdWmApi::onResp(const WXResponse& response) {
  if (response.kind != WXResponse::Kind::LaunchMiniProgram) return;
  // The strong reference keeps the delegate alive through the send.
  rt::Ref<rt::Object> delegate = apiDelegate_.lock();
  if (!delegate || !rt::respondsTo(delegate.get(), rt::sel(kQXYonAdWxApiOnResp))) return;
  rt::send(delegate, rt::sel(kQXYonAdWxApiOnResp), rt::str(response.extMsg));
}
