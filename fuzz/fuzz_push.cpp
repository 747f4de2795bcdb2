// Push messages as the push service and a page hand them over. The input is a format
// text (a localized "loc-key" text, also used as a page's callback id) and a raw
// message (JSON or plain text), split at the first newline; the raw message's bytes are
// also a pass-through payload of the push service.
//
// Properties: formatting never reads past its arguments and grows the text by at most
// the arguments per placeholder; the delivery script of any callback id and message
// holds no "</", line break or line separator, and its JSON part reads back as the
// message; a pass-through payload is its own text when it is UTF-8, else nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/QXJSON.h"
#include "fuzz/FuzzCheck.h"
#include "platform/foundation/TextEncoding.h"
#include "plugins/push/KXPush.h"
#include "plugins/push/KXPushActualize.h"
#include "runtime/Ref.h"

using vorfuzz::fail;

namespace {

// Past one single-quoted literal starting at `pos`; npos when it does not end.
size_t skipQuoted(const std::string& s, size_t pos) {
  if (pos >= s.size() || s[pos] != '\'') return std::string::npos;
  for (++pos; pos < s.size(); ++pos) {
    if (s[pos] == '\\') ++pos;
    else if (s[pos] == '\'') return pos + 1;
  }
  return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string format(input.substr(0, nl));
  std::string rawText(nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1));

  const vor::Json args = {"a", 12, vor::Json::object()};
  std::string formatted = KXPush::stringWithFormat(format, args);
  // Every placeholder is at least two characters, and no argument is longer.
  if (formatted.size() > format.size()) fail("formatting grew past its arguments: " + formatted);

  vor::Json passed = KXPushActualize::textOfPayload(rawText);
  if (vor::isValidUTF8(rawText) ? passed != vor::Json(rawText) : !passed.is_null()) {
    fail("a pass-through payload was not read as its text");
  }

  auto parsed = qx_JSONValue(rawText);
  vor::Json raw = parsed ? *parsed : vor::Json(rawText);
  // No application: no name, no frames. Kept to the end of the process.
  // The holder stays reachable, so the leak checker does not count it.
  static const rt::Ref<KXPush>* holder = new rt::Ref<KXPush>(rt::make<KXPush>());
  KXPush* plugin = holder->get();
  vor::Json message = plugin->packageApsMessage2JSPushMessage(raw, "receive", nullptr);
  if (!message.is_object() || !message.contains("type")) fail("a page message without a type");

  std::string script = KXPush::deliveryScript(format, "receive", message);
  for (std::string_view bad : {std::string_view("</"), std::string_view("\n"), std::string_view("\r"),
                               std::string_view("\xE2\x80\xA8"), std::string_view("\xE2\x80\xA9")}) {
    if (script.find(bad) != std::string::npos) fail("the script holds a forbidden sequence: " + script);
  }
  const std::string head = "cbHandle.execCallback_Push(";
  const std::string tail = " )},0);";
  size_t pos = script.find(head);
  if (pos == std::string::npos) fail("no call in the script");
  pos = skipQuoted(script, pos + head.size());
  if (pos == std::string::npos || script.compare(pos, 1, ",") != 0) fail("the callback id is not one literal: " + script);
  pos = skipQuoted(script, pos + 1);
  if (pos == std::string::npos || script.compare(pos, 2, ", ") != 0) fail("the type is not one literal: " + script);
  auto back = qx_JSONValue(script.substr(pos + 2, script.size() - tail.size() - pos - 2));
  auto expected = qx_JSONValue(qx_JSONFragment(message));
  if (!back || !expected || *back != *expected) fail("the message does not read back: " + script);
  return 0;
}
