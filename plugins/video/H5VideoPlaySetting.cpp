/*
 * Turns the option dictionary of a page into the typed fields of one player's settings.
 * settingWithOptions makes the object and hands the options to initWithOptions, which returns at
 * once for null, non-object or empty input and otherwise reads the settings one by one. Keys pass
 * through the virtual optionKey, except the literal "objectFit", so a subclass can rename them
 * without touching the reading code.
 */
#include "plugins/video/H5VideoPlaySetting.h"

#include <map>

#include "core/base/KXPluginParamHelper.h"

RT_DEFINE(H5VideoPlaySetting, rt::Object)

using P = KXPluginParamHelper;

rt::Ref<H5VideoPlaySetting> H5VideoPlaySetting::settingWithOptions(const vor::Json* options) {
  auto s = rt::make<H5VideoPlaySetting>();
  s->initWithOptions(options);
  return s;
}

int64_t H5VideoPlaySetting::directionFromObject(const vor::Json* value) {
  // Empty text is answered before the integer reading, so its result does not rest on how the
  // helper reads an empty string.
  if (value && value->is_string() && value->get_ref<const std::string&>().empty()) return 2;
  // The fallback -1 matches no case, so an absent or unreadable value ends in the default, 2.
  switch (P::getIntValue(value, -1)) {
    case 0:
      return 0;
    case 90:
      return 1;
    default:
      return 2;
  }
}

void H5VideoPlaySetting::initWithOptions(const vor::Json* options) {
  if (!options || !options->is_object() || options->empty()) return;
  auto key = [this](const char* name) { return optionKey(name); };
  auto text = [&](const char* name) { return P::getStringValueInDict(options, key(name)); };
  auto array = [&](const char* name) -> std::optional<vor::Json> {
    // The array is copied out, so the settings stay valid after the caller's options are gone.
    const vor::Json* v = P::valueInDict(options, key(name));
    return v && v->is_array() ? std::optional<vor::Json>(*v) : std::nullopt;
  };
  // The field's present value is the fallback, so a missing key keeps the in-class default:
  // controls stays true, loop stays false.
  auto flag = [&](const char* name, bool& field) { field = P::getBoolValueInDict(options, key(name), field); };

  url = text("src");
  poster = text("poster");
  position = text("position");
  title = P::getStringValueInDict(options, key("title"), "");

  initialTime = static_cast<float>(P::getFloatValueInDict(options, key("initial-time"), 0));
  duration = static_cast<float>(P::getFloatValueInDict(options, key("duration"), 0));

  flag("controls", isShowControls);
  flag("enable-danmu", enableDanmu);
  isShowDanmuBtn = P::getBoolValueInDict(options, key("danmu-btn"), false);
  flag("autoplay", isAutoplay);
  flag("loop", isLoop);
  flag("muted", isMuted);
  flag("page-gesture", isEnablePageGesture);
  flag("show-progress", isShowProgress);
  flag("show-fullscreen-btn", isShowFullscreenBtn);
  flag("show-play-btn", isShowPlayBtn);
  flag("show-mute-btn", isShowMuteBtn);
  flag("show-center-play-btn", isShowCenterPlayBtn);
  flag("enable-progress-gesture", isEnableProgressGesture);
  isShowLoading = P::getBoolValueInDict(options, key("show-loading"), true);
  flag("vslide-gesture-in-fullscreen", vslideGestureInFullscreen);
  flag("enable-play-gesture", enablePlayGesture);

  danmuList = array("danmu-list");
  advanced = array("advanced");
  const vor::Json* header = P::valueInDict(options, key("header"));
  headers = header && header->is_object() ? std::optional<vor::Json>(*header) : std::nullopt;

  direction = directionFromObject(P::valueInDict(options, key("direction")));

  const vor::Json* fit = P::valueInDict(options, key("object-fit"));
  // Presence decides, not validity: an unknown text under "object-fit" still shuts out "objectFit"
  // and reads as 0.
  if (!fit) fit = P::valueInDict(options, "objectFit");
  if (fit) {
    static const std::map<std::string, int64_t> kFit{{"contain", 0}, {"fill", 1}, {"cover", 2}};
    objectFit = P::getEnumValue(fit, kFit, 0);
  }
}
