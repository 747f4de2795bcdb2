/*
 * Builds the player in two steps and translates its runtime options. Construction leaves the view
 * empty; `creatWithFrame` installs the setting, sets up the player and marks it built, and from
 * then on a change of superview tries autoplay. `setControlValue` turns the framework's keys and
 * values into the form the base class takes, or writes to the current setting itself.
 */
#include "plugins/video/WXH5VideoPlayView.h"

#include <cmath>
#include <map>

#include "core/base/KXPluginParamHelper.h"
#include "core/modules/LMRValueConvert.h"
#include "platform/foundation/ThreadCheck.h"

RT_DEFINE(WXH5VideoPlayView, H5VideoPlayView)

namespace {

bool numberOrText(const vor::Json& v) { return v.is_number() || v.is_boolean() || v.is_string(); }

// Whole seconds of a page-given duration, never undefined for NaN or huge values.
int64_t wholeSeconds(double d) {
  // Written as a negation so that NaN, which fails the comparison, also gives 0; 12.7 gives 12.
  if (!(d > 0)) return 0;
  return d >= 2147483647.0 ? 2147483647 : static_cast<int64_t>(d);
}

}  // namespace

WXH5VideoPlayView::WXH5VideoPlayView() : H5VideoPlayView(CGRectZero, rt::make<WXH5VideoPlaySetting>()) {
  nativePage_ = true;
}

void WXH5VideoPlayView::creatWithFrame(CGRect frame, rt::Ref<H5VideoPlaySetting> setting, const vor::Json*) {
  VOR_CHECK_MAIN_THREAD("WXH5VideoPlayView::creatWithFrame");
  if (built_) return;
  // A null setting keeps the one made by the constructor.
  if (setting) setting_ = std::move(setting);
  setFrame(frame);
  setUp(nullptr);
  // Set last, so a superview change during `setUp` does not start autoplay on a half-built player.
  built_ = true;
}

void WXH5VideoPlayView::didMoveToSuperview() {
  H5VideoPlayView::didMoveToSuperview();
  if (built_) prepareAutoPlay();
}

void WXH5VideoPlayView::setControlValue(const vor::Json& v, const std::string& key) {
  VOR_CHECK_MAIN_THREAD("WXH5VideoPlayView::setControlValue");
  static const std::map<std::string, std::string> kFlags{
      {"controls", "controls"},
      {"showProgress", "show-progress"},
      {"showFullscreenBtn", "show-fullscreen-btn"},
      {"showPlayBtn", "show-play-btn"},
      {"showMuteBtn", "show-mute-btn"},
      {"showCenterPlayBtn", "show-center-play-btn"},
      {"enableProgressGesture", "enable-progress-gesture"},
      {"pageGesture", "page-gesture"},
      {"loop", "loop"},
      {"autoplay", "autoplay"},
      {"muted", "muted"},
  };
  H5VideoPlaySetting& s = *setting_;
  if (auto flag = kFlags.find(key); flag != kFlags.end()) {
    if (!numberOrText(v)) return;
    // The base class gets its own dashed key and a plain 1 or 0: "showProgress" with "no" arrives
    // as "show-progress" with 0.
    H5VideoPlayView::setControlValue(vor::Json(LMRValueConvert::BOOL(v) ? 1 : 0), flag->second);
  } else if (key == "showLoading") {
    // No kind check here: an object such as {} is converted too and gives false, where the flags
    // above ignore it.
    s.isShowLoading = LMRValueConvert::BOOL(v);
  } else if (key == "enablePlayGesture") {
    s.enablePlayGesture = LMRValueConvert::BOOL(v);
  } else if (key == "direction") {
    if (!numberOrText(v)) return;
    s.direction = KXPluginParamHelper::getIntValue(&v, 0);
  } else if (key == "duration") {
    if (!numberOrText(v)) return;
    s.duration = static_cast<float>(KXPluginParamHelper::getFloatValue(&v, 0));
    if (durationLabel()) durationLabel()->setText(foramtStringByPosition(wholeSeconds(s.duration)));
  } else if (key == "initialTime") {
    if (!numberOrText(v)) return;
    s.initialTime = static_cast<float>(KXPluginParamHelper::getFloatValue(&v, 0));
  } else if (key == "src" || key == "poster" || key == "objectFit") {
    H5VideoPlayView::setControlValue(v, key);
  }
}
