// For tests of the push plugin: a hosted application with the push feature, the
// deliveries its frames received (the `execCallback_Push` scripts read back), and the
// ways messages arrive.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/LMRSysEvent.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/notifications/UNUserNotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "plugins/push/KXPush.h"
#include "runtime/Boxing.h"

namespace vor::testing {

// One delivery script taken apart: webview comes from the sink's record, the other fields from the
// script's text.
struct PushDelivery {
  std::string webview;
  std::string callbackId;
  std::string type;
  Json message;
};

// Reads one single-quoted script string literal at `text[pos]` (after the quote has
// been checked), decoding the escapes the plugin writes; `pos` ends after the quote.
inline std::string readQuoted(const std::string& text, size_t& pos) {
  EXPECT_EQ(text.at(pos), '\'');
  std::string out;
  // Only an unescaped quote ends the loop; an escaped one is consumed in the body, as the
  // character after a backslash.
  for (++pos; pos < text.size() && text[pos] != '\''; ++pos) {
    if (text[pos] != '\\') {
      out += text[pos];
      continue;
    }
    char e = text.at(++pos);
    if (e == 'n') out += '\n';
    else if (e == 'r') out += '\r';
    else if (e == 'x') {
      // Two hex digits give one byte, so \x3c becomes "<". pos is left on the last digit, and the
      // loop's own step moves past it.
      out += static_cast<char>(std::stoi(text.substr(pos + 1, 2), nullptr, 16));
      pos += 2;
    } else if (e == 'u') {
      // Four hex digits are written as three UTF-8 bytes, which suits U+0800 to U+FFFF: 2028
      // becomes E2 80 A8.
      int cp = std::stoi(text.substr(pos + 1, 4), nullptr, 16);
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      pos += 4;
    } else {
      // Any other escaped character stands for itself, such as a quote or a backslash.
      out += e;
    }
  }
  ++pos;
  return out;
}

// execCallback_Push('<cb>','<type>', <json> ) back into its parts.
inline PushDelivery parseDelivery(const std::string& webview, const std::string& script) {
  const std::string head = "cbHandle.execCallback_Push(";
  size_t pos = script.find(head);
  EXPECT_NE(pos, std::string::npos) << script;
  pos += head.size();
  PushDelivery d{webview, "", "", nullptr};
  d.callbackId = readQuoted(script, pos);
  EXPECT_EQ(script.at(pos), ',');
  ++pos;
  d.type = readQuoted(script, pos);
  // Matched at the very end of the script, so the same characters inside the JSON cannot cut the
  // message short.
  const std::string tail = " )},0);";
  EXPECT_EQ(script.substr(pos, 2), ", ");
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  // pos is just after the type's closing quote; skipping ", " and dropping the tail leaves the
  // JSON, for example {"a":1}.
  d.message = Json::parse(script.substr(pos + 2, script.size() - tail.size() - pos - 2));
  return d;
}

// Fixture that resets the process-wide plugin, notification center and application state on both
// sides of a test, so nothing waiting or listening leaks into the next. The hosted application is
// built before the first resets and destroyed after the last ones.
class PushTest : public ::testing::Test {
 protected:
  PushTest() : t_(Json{{"features", {{"Push", "KXPush"}}}}) {
    KXPush::resetForTesting();
    UNUserNotificationCenter::currentNotificationCenter()->resetForTesting();
    UIApplication::sharedApplication()->resetForTesting();
  }
  ~PushTest() override {
    UNUserNotificationCenter::currentNotificationCenter()->resetForTesting();
    UIApplication::sharedApplication()->resetForTesting();
    KXPush::resetForTesting();
  }

  // An empty frame name means the main frame. A failed lookup is recorded as a test failure and
  // gives null.
  rt::Ref<KXPush> plugin(const std::string& frame = {}) {
    t_.app()->mainFrame();
    auto r = t_.app()->feature()->pluginFor("Push", frame.empty() ? t_.mainFrameID() : frame);
    EXPECT_TRUE(r.ok());
    return r.ok() ? rt::Ref<KXPush>(rt::cast<KXPush>(r.value().get())) : nullptr;
  }
  // The first argument deliberately names another frame, since a listener must belong to the frame
  // that calls. A null type is left out of the call altogether.
  void listen(const Json& cb, const Json& type = "receive", const std::string& webview = {}) {
    Json args = Json::array({"someone-else", cb});
    if (!type.is_null()) args.push_back(type);
    auto r = t_.call("Push", "addEventListener", args, false, webview);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Parses the sink's whole script history anew on each call, skipping scripts that are not push
  // deliveries.
  std::vector<PushDelivery> deliveries() const {
    std::vector<PushDelivery> out;
    for (const auto& s : t_.sink().scripts()) {
      if (s.script.find("execCallback_Push") != std::string::npos) out.push_back(parseDelivery(s.webview, s.script));
    }
    return out;
  }
  // A remote notification as the core reports it (system event 7).
  void remote(const Json& userInfo) {
    LMRCore::handleSysEvent(LMRSysEventRemoteNotification, rt::box(userInfo).get());
    // Lets work queued by the event finish, so that callers can check deliveries at once.
    t_.loop().runUntilIdle();
  }
  void local(rt::Object* notification) {
    LMRCore::handleSysEvent(LMRSysEventLocalNotification, notification);
    t_.loop().runUntilIdle();
  }

  LMRTestApplication t_;
};

}  // namespace vor::testing
