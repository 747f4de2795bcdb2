// The native-page player's settings: the web-page settings read under camel-case keys
// ("showProgress", "objectFit"), without "position", and with the loading indicator off
// when the element gives no options at all.
#pragma once

#include "plugins/video/H5VideoPlaySetting.h"

class WXH5VideoPlaySetting : public H5VideoPlaySetting {
  RT_DECLARE(WXH5VideoPlaySetting)

  WXH5VideoPlaySetting() { isShowLoading = false; }
  static rt::Ref<WXH5VideoPlaySetting> settingWithOptions(const vor::Json* options);

 protected:
  std::string optionKey(const std::string& name) const override;
};
