/*
 * Carries a payment from a page to WeChat and its result back. `init` finds the app id in the
 * property list and registers with the client; without one `urlScheme_` stays empty and requests
 * end in -7. `request` checks the order, makes this channel the mediator's handler and sends; the
 * callback id is kept once WeChat accepts. On return the mediator calls one of the two link
 * handlers, the client parses the link and calls `onResp`, which answers the page and clears the
 * payment. `paying_` stops another channel's registration from taking the handler in between.
 */
#include "plugins/payment/KXWXPay.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/base/QXJSON.h"
#include "core/data/QXLocalizable.h"
#include "core/app/LMRAppContext.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/ui/UIApplication.h"

RT_DEFINE(KXWXPay, KXPlatby)

namespace {

// Sizes are compared first so that `std::equal` can't read past `b`. The casts are needed because
// `tolower` is undefined for negative char values.
bool sameLetters(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Serves as the localization key too, so translations are found by this exact text.
const char kAppIdMismatch[] =
    "The payment appid configured in Ketterby mainifest.json is inconsistent with the appid used to generate the "
    "order. If it is TQ debugging, please package it online";

// A missing key and a value of another type look alike to the caller; an empty text is still
// returned as a text.
std::optional<std::string> textAt(const vor::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The running application's property list: the channel is made before it is given an
// application.
vor::Json bundleInfo() {
  // Falls back to an empty object, so callers can use `find` without checking for an application.
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  return app && app->infoPlist().is_object() ? app->infoPlist() : vor::Json::object();
}

}  // namespace

void KXWXPay::init() {
  KXPlatby::init();
  setType("wxpay");
  setDescription(QXLocalizable::devLocalizedStringForKey("WeChat"));
  setSdkErrorURL(kErrorCodesURL);

  // A local copy that has to outlive the iterators taken from it below.
  vor::Json info = bundleInfo();
  std::optional<std::string> appId;
  auto weixin = info.find("weixin");
  if (weixin != info.end() && weixin->is_object()) {
    // Only the public entries: the app secret stays where it is.
    if (auto link = textAt(*weixin, "UniversalLinks")) wxUniversalLink_ = *link;
    appId = textAt(*weixin, "appid");
  }
  // An empty "appid" counts as none; the reset lets the later test for a missing id catch it.
  if (!appId || appId->empty()) {
    appId.reset();
    auto types = info.find("CFBundleURLTypes");
    if (types != info.end() && types->is_array()) {
      for (const vor::Json& type : *types) {
        if (!type.is_object()) continue;
        auto name = textAt(type, "CFBundleURLName");
        if (!name || !sameLetters(*name, "weixin")) continue;
        auto schemes = type.find("CFBundleURLSchemes");
        if (schemes != type.end() && schemes->is_array() && !schemes->empty() && (*schemes)[0].is_string() &&
            !(*schemes)[0].get<std::string>().empty()) {
          appId = (*schemes)[0].get<std::string>();
        }
        // The first type named "weixin" decides, even when it has no usable scheme; later ones are
        // not tried. With schemes "wxb" and "wxc" the id is "wxb".
        break;
      }
    }
  }
  if (wxUniversalLink_.empty()) wxUniversalLink_ = getUniversalLink();
  if (!appId) {
    setServiceReady(false);
    return;
  }
  // Must come before the registration, which dereferences it.
  urlScheme_ = appId;
  registerWithClient(false);
}

// Needs `urlScheme_` to be set. With `takeHandler` false, a different channel that is paying stays
// the handler; the registration and readiness are renewed either way.
void KXWXPay::registerWithClient(bool takeHandler) {
  WeChatClient& client = WeChatClient::shared();
  (void)client.registerApp(*urlScheme_, wxUniversalLink_);
  setServiceReady(client.isWXAppInstalled());
  QXYonityHandleMediator* mediator = QXYonityHandleMediator::sharedMediator();
  if (!takeHandler) {
    // A payment in flight elsewhere keeps its way back.
    rt::Ref<rt::Object> current = mediator->qxyonity_wxHandler();
    // Null when the handler is not a channel of this class; such a handler is replaced.
    auto* other = rt::cast<KXWXPay>(current.get());
    if (other && other != this && other->paying_) return;
  }
  mediator->setQxyonity_wxHandler(this);
}

// Registers before the base builds the entry, so "serviceReady" reflects whether WeChat is
// installed now, not when the channel was made.
vor::Json KXWXPay::JSDict() {
  if (urlScheme_) registerWithClient(false);
  return KXPlatby::JSDict();
}

void KXWXPay::installService() {
  UIApplication::sharedApplication()->openURL(WeChatClient::installURL(), vor::Json::object(), nullptr);
}

// 9 is this channel's own code for a foreign app id; the base knows the rest.
std::string KXWXPay::errorMsgWithCode(int code) {
  if (code == 9) return QXLocalizable::devLocalizedStringForKey(kAppIdMismatch);
  return KXPlatby::errorMsgWithCode(code);
}

// Checks run in a fixed order that pages can observe: the order's shape (-1), configuration (-7),
// app id (9), installation (-8). Nothing is sent or changed until all have passed.
void KXWXPay::request(KXMethod* method) {
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(2));
  const vor::Json* given = method->getArgumentAtIndex(1);
  vor::Json order;
  if (given && given->is_string()) {
    // Unreadable text such as "{" becomes null and fails the object check below.
    order = qx_JSONValue(given->get<std::string>()).value_or(vor::Json());
  } else if (given) {
    order = *given;
  }
  if (!order.is_object()) return toErrorCallback(callbackId, -1, "the order is not a JSON object");
  WXPayRequest req;
  struct Field {
    const char* key;
    std::string* into;
  };
  // Stops at the first field that is missing or not a text, and the reason names it.
  for (const Field& f : {Field{"partnerid", &req.partnerId}, Field{"prepayid", &req.prepayId},
                         Field{"package", &req.package}, Field{"noncestr", &req.nonceStr}, Field{"sign", &req.sign}}) {
    auto text = textAt(order, f.key);
    if (!text) return toErrorCallback(callbackId, -1, std::string("the order needs a text \"") + f.key + "\"");
    *f.into = *text;
  }
  auto stamp = order.find("timestamp");
  if (stamp != order.end() && (stamp->is_string() || stamp->is_number() || stamp->is_boolean())) {
    long long value = vor::ns::longLongValue(*stamp);
    // Checked before the cast, which would turn 4294967296 into 0. A text is read as a whole
    // number, so "12.7" gives 12.
    if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
      return toErrorCallback(callbackId, -1, "the order's \"timestamp\" is not an unsigned 32-bit time");
    }
    req.timeStamp = static_cast<uint32_t>(value);
  }
  auto appId = order.find("appid");

  if (!urlScheme_) return toErrorCallback(callbackId, -7);
  if (appId != order.end()) {
    // A value that is not a text is compared in its JSON form, so it can't slip past the check.
    std::string given = appId->is_string() ? appId->get<std::string>() : appId->dump();
    if (!sameLetters(given, *urlScheme_)) return toErrorCallback(callbackId, 9);
    // Passes on the order's own spelling: "WXDEMO" stays in capitals when "wxdemo" is configured.
    req.openID = given;
  }
  WeChatClient& client = WeChatClient::shared();
  if (!client.isWXAppInstalled()) return toErrorCallback(callbackId, -8);

  QXYonityHandleMediator::sharedMediator()->setQxyonity_wxHandler(this);
  // Set before sending, since the completion may run later and another channel could register
  // meanwhile.
  paying_ = true;
  // Keeps the channel alive until the completion has run.
  rt::Ref<KXWXPay> self(this);
  client.sendPayRequest(std::move(req), [self, callbackId](bool sent) {
    if (!sent) {
      // A refusal must not end an earlier accepted payment whose callback still waits.
      self->paying_ = self->callBackID_.has_value();
      self->toErrorCallback(callbackId, -1);
      return;
    }
    // Stored only on acceptance, so a refused request leaves the earlier payment's callback in
    // place.
    self->callBackID_ = callbackId.empty() ? std::nullopt : std::optional<std::string>(callbackId);
  });
}

// With no payment waiting the callback id is empty and no page is answered.
void KXWXPay::onResp(const WXResponse& response) {
  std::string callbackId = callBackID_.value_or("");
  if (response.kind == WXResponse::Kind::Pay) {
    if (response.errCode == 0) {
      vor::Json result{{"channel", type()}, {"rawdata", response.returnKey.value_or("")}};
      auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, std::move(result));
      toCallback(callbackId, r.get());
    } else {
      toErrorCallbackWithSDKError(callbackId, response.errCode);
    }
  } else if (response.kind == WXResponse::Kind::LaunchMiniProgram && response.errCode == 0) {
    QXYonityHandleMediator::setLaunchFromWXReq(response.extMsg);
  }
  // Cleared after the answer: a second return finds no callback, and the next channel to register
  // may become the handler.
  callBackID_.reset();
  paying_ = false;
}

// Passes itself as delegate, so the client reports a recognised link to this channel's `onResp`.
bool KXWXPay::qxyonity_handleOpenURL(const std::string& url) {
  return WeChatClient::shared().handleOpenURL(url, this);
}

bool KXWXPay::qxyonity_handleOpenUniversalLink(const vor::Json& activity) {
  return WeChatClient::shared().handleOpenUniversalLink(activity, this);
}
