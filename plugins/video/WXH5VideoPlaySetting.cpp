/*
 * Maps the dashed option names asked for by the base settings to camel-case keys, so
 * "show-progress" is looked up as "showProgress".
 */
#include "plugins/video/WXH5VideoPlaySetting.h"

#include <cctype>

RT_DEFINE(WXH5VideoPlaySetting, H5VideoPlaySetting)

rt::Ref<WXH5VideoPlaySetting> WXH5VideoPlaySetting::settingWithOptions(const vor::Json* options) {
  auto s = rt::make<WXH5VideoPlaySetting>();
  s->initWithOptions(options);
  return s;
}

std::string WXH5VideoPlaySetting::optionKey(const std::string& name) const {
  // No element attribute places the player: the framework lays the element out.
  if (name == "position") return std::string("\0position", 9);
  std::string key;
  bool upper = false;
  for (char c : name) {
    if (c == '-') {
      upper = true;
      continue;
    }
    key += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return key;
}
