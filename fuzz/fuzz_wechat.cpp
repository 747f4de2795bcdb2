// WeChat's ways back into the application: return URLs and universal links, which
// anything on the device may open. The input is a URL; it is read as a return URL for a
// fixed app id and as a universal link under a fixed link.
//
// Properties: a pay response's return key, and a launch response's message, are valid
// text (they reach pages and the core as strings); a return URL the simulated client
// makes for any code and key parses back as the same response.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "packages/wechat/WeChatClient.h"

namespace {

using vorfuzz::fail;
using vorfuzz::validUTF8;

void checkText(const std::optional<WXResponse>& r, const char* what) {
  if (!r) return;
  if (r->returnKey && !validUTF8(*r->returnKey)) fail(std::string(what) + ": a return key that is not UTF-8");
  if (!validUTF8(r->extMsg)) fail(std::string(what) + ": a launch message that is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkText(WeChatClient::parseReturnURL(input, "wxfuzz"), "return URL");
  checkText(WeChatClient::parseUniversalLink(input, "https://pay.example/app/", "wxfuzz"), "universal link");

  // The client's own return URLs carry any key through.
  if (validUTF8(input)) {
    WeChatClient& client = WeChatClient::shared();
    client.resetForTesting();
    (void)client.registerApp("wxfuzz", "");
    client.sendPayRequest({}, nullptr);
    int code = size > 0 ? static_cast<int8_t>(data[0]) : 0;
    auto url = client.returnURLForPayment(code, std::string(input));
    if (!url) fail("no return URL for an open payment");
    auto back = WeChatClient::parseReturnURL(*url, "wxfuzz");
    if (!back || back->kind != WXResponse::Kind::Pay || back->errCode != code || back->returnKey != std::string(input)) {
      fail("a return URL the client made does not parse back: " + *url);
    }
  }
  return 0;
}
