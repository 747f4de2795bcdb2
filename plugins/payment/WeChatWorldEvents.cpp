// The simulated WeChat app on the page channel:
//   {"world": "wechat", "pay": "success", "returnKey": "..."}   the user pays
//   {"world": "wechat", "pay": "cancel"}                        the user goes back (-2)
//   {"world": "wechat", "pay": "fail", "code": -1}              WeChat reports a failure
//   {"world": "wechat", "installed": false}                     WeChat is removed (true: back)
//   {"world": "wechat", "refuse": true}                         WeChat refuses the requests
//                                                               sent to it (false: takes them)
// An answer to a payment waits (at most the channel's limit) for a payment WeChat has
// accepted, then WeChat returns into the application through its return URL, as the
// system's "open URL" event (the `openURL` system line) would bring it.
#include "core/base/LMRSysEvent.h"
#include "core/channel/LMRPageChannel.h"
#include "core/app/LMRCore.h"
#include "packages/wechat/WeChatClient.h"
#include "runtime/Boxing.h"

namespace {

constexpr const char kNoPayment[] = "no payment is open in WeChat";

std::optional<std::string> wechat(const vor::Json& line) {
  auto installed = line.find("installed");
  auto pay = line.find("pay");
  if (auto refuse = line.find("refuse"); refuse != line.end()) {
    if (!refuse->is_boolean()) return "\"refuse\" must be true or false";
    if (pay != line.end() || installed != line.end()) return "a wechat line with \"refuse\" changes nothing else";
    WeChatClient::shared().setTakesRequests(!refuse->get<bool>());
    return std::nullopt;
  }
  if (installed != line.end()) {
    if (!installed->is_boolean()) return "\"installed\" must be true or false";
    WeChatClient::shared().setInstalled(installed->get<bool>());
    if (pay == line.end()) return std::nullopt;
  }
  if (pay == line.end() || !pay->is_string()) {
    return "a wechat line needs \"pay\" (success, cancel, fail), \"installed\" or \"refuse\"";
  }
  std::string outcome = pay->get<std::string>();
  int code;
  if (outcome == "success") {
    code = 0;
  } else if (outcome == "cancel") {
    code = -2;
  } else if (outcome == "fail") {
    auto c = line.find("code");
    if (c != line.end() && (!c->is_number_integer() || c->get<int64_t>() == 0 || c->get<int64_t>() < INT32_MIN ||
                            c->get<int64_t>() > INT32_MAX)) {
      return "\"code\" must be a non-zero integer";
    }
    code = c != line.end() ? static_cast<int>(c->get<int64_t>()) : -1;
  } else {
    return "\"pay\" must be success, cancel or fail";
  }
  std::optional<std::string> returnKey;
  auto key = line.find("returnKey");
  if (key != line.end()) {
    if (!key->is_string()) return "\"returnKey\" must be a string";
    returnKey = key->get<std::string>();
  }
  auto url = WeChatClient::shared().returnURLForPayment(code, returnKey);
  if (!url) return std::string(kNoPayment);
  LMRCore::handleSysEvent(LMRSysEventOpenURL, rt::box(vor::Json::array({*url, vor::Json::object()})).get());
  return std::nullopt;
}

const bool registered = [] {
  auto waits = LMRPageChannel::waitsFor([] { return WeChatClient::shared().hasOpenPayment(); }, wechat, kNoPayment,
                                        "a payment in WeChat");
  LMRPageChannel::registerWorldEvent("wechat", wechat, [waits](const vor::Json& line) -> std::optional<std::string> {
    if (!line.contains("pay")) return std::nullopt;
    return waits(line);
  });
  return true;
}();

}  // namespace
