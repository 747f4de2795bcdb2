// The WeChat client's app-integration library, simulated: the application registers with
// its app id and universal link, asks whether WeChat is installed, sends payment and
// mini-program launch requests, and hands WeChat's way back into the application (a
// return URL or a universal link) to `handleOpenURL` / `handleOpenUniversalLink`, which
// turn it into a response for the delegate given with that call.
//
// One state for the process: the last registration is the one in force, whoever made it
// (the payment channel or the advertising bridge).
//
// The simulated WeChat app: a payment request the client accepted stays open until the
// user answers it there (`returnURLForPayment`, which the world line hands to the
// application as the system would) or a payment's return URL is handled. Return URLs are the app id as scheme:
//   <app id>://pay/?ret=<code>[&returnKey=<text>]          a payment's outcome
//   <app id>://launchminiprogram/?ret=<code>[&extMsg=<text>] a mini-program's answer
// and universal links the registered link followed by "<app id>/" and the same path and
// query ("https://host/app/<app id>/pay/?ret=0"). Codes: 0 success, -1 failure, -2 the
// user cancelled. Values are percent-encoded; a URL of the app's scheme whose action is
// unknown is handled as an "other" response; a pay or launch URL without an integer "ret"
// is not handled. Nothing here proves a payment: the URL is whatever reached the app.
//
// Threads: any; the state is locked and no lock is held while a delegate or completion
// runs. Completions run inline, or (when deferred for tests) on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Json.h"

struct WXPayRequest {
  std::string openID;  // the order's app id
  std::string partnerId;
  std::string prepayId;
  std::string package;
  std::string nonceStr;
  uint32_t timeStamp = 0;
  std::string sign;
};

struct WXLaunchMiniProgramRequest {
  std::string userName;
  std::string path;
  int miniProgramType = 0;  // 0 release, 1 test, 2 preview
};

struct WXResponse {
  enum class Kind { Pay, LaunchMiniProgram, Other };
  Kind kind = Kind::Other;
  int errCode = 0;
  std::optional<std::string> returnKey;  // payments
  std::string extMsg;                    // mini-program launches
};

class WXApiDelegate {
 public:
  virtual ~WXApiDelegate() = default;
  virtual void onResp(const WXResponse& response) = 0;
};

class WeChatClient {
 public:
  static WeChatClient& shared();

  // False for an empty app id; otherwise the registration is now the one in force.
  bool registerApp(const std::string& appId, const std::string& universalLink);
  bool isWXAppInstalled() const;
  // Where WeChat is installed from (the application opens it).
  static std::string installURL();

  // The completion gets whether the request was handed to WeChat: not without a
  // registration, with WeChat missing, or while it takes no requests (setTakesRequests).
  void sendPayRequest(WXPayRequest request, std::function<void(bool sent)> completion);
  void sendLaunchMiniProgram(WXLaunchMiniProgramRequest request, std::function<void(bool sent)> completion);

  // Whether the URL / activity was WeChat's (for the registration in force); when it was,
  // `delegate` (may be null) gets its response before this returns.
  bool handleOpenURL(const std::string& url, WXApiDelegate* delegate);
  // `activity`: {"activityType": "NSUserActivityTypeBrowsingWeb", "webpageURL": text}.
  bool handleOpenUniversalLink(const vor::Json& activity, WXApiDelegate* delegate);

  // Pure parsers of what reaches the application (outside input).
  static std::optional<WXResponse> parseReturnURL(std::string_view url, std::string_view appId);
  static std::optional<WXResponse> parseUniversalLink(std::string_view webpageURL, std::string_view universalLink,
                                                      std::string_view appId);

  // --- the simulated WeChat app ----------------------------------------------------
  // The URL WeChat opens when the user has answered the open payment (which is then
  // closed); nothing when no payment is open.
  std::optional<std::string> returnURLForPayment(int code, const std::optional<std::string>& returnKey);
  // The same for the last mini-program launch WeChat accepted.
  std::optional<std::string> returnURLForMiniProgram(int code, const std::string& extMsg);
  bool hasOpenPayment() const;
  bool hasOpenLaunch() const;
  // The simulated app's settings (the world's "wechat" line): whether it is installed, and
  // whether it takes the requests sent to it (false: every send fails).
  void setInstalled(bool installed);
  void setTakesRequests(bool takes);

  // --- tests -----------------------------------------------------------------------
  struct Registration {
    std::string appId;
    std::string universalLink;
  };
  struct State {
    bool installed = true;
    bool sendSucceeds = true;
    bool deferCompletions = false;
    std::vector<Registration> registrations;  // in order; the last is in force
    std::vector<WXPayRequest> payRequests;    // every request offered, sent or not
    std::vector<WXLaunchMiniProgramRequest> launches;
    std::vector<const void*> handleDelegates;  // the delegate of each handle call
  };
  State stateForTesting() const;
  // Completions posted to the main loop instead of run inline.
  void setDeferCompletionsForTesting(bool defer);
  void resetForTesting();

 private:
  void complete(std::function<void(bool)> completion, bool sent) const;
  // A way back that answers a request closes it, however it reached the application.
  void closeAnswered(const WXResponse& response);

  mutable std::mutex mutex_;
  State state_;
  std::optional<WXPayRequest> openPayment_;
  std::optional<WXLaunchMiniProgramRequest> openLaunch_;
};
