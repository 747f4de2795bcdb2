// The settings of one player, read from the options a page gives when it creates the
// player. Keys are the page API's names in kebab case ("show-progress"); "object-fit"
// also has the camel-case twin "objectFit" (the kebab-case key wins).
//
// Reading rules (KXPluginParamHelper): booleans and numbers take numbers, booleans and
// numeric texts ("90" reads as 90); strings take strings only; a value of the wrong
// kind leaves the default. Options that are not a dictionary, or an empty one, leave
// every default. A non-empty dictionary always sets `title` (default "") and
// `direction` (an absent key reads as 2, landscape right).
//
// The native-page player reads the same settings under other key names: a subclass
// answers `optionKey` and nothing else changes.
//
// Threads: main thread (built by the plugin, read and changed by the player view).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"

class H5VideoPlaySetting : public rt::Object {
  RT_DECLARE(H5VideoPlaySetting)

  // `init`: the defaults.
  H5VideoPlaySetting() = default;
  // `initWithOptions:`. Call on a fresh object; never fails.
  void initWithOptions(const vor::Json* options);
  static rt::Ref<H5VideoPlaySetting> settingWithOptions(const vor::Json* options);

  // "" → 2; otherwise the value read as an integer: 0 → 0, 90 → 1, anything else
  // (-90, 180, unreadable or absent) → 2.
  static int64_t directionFromObject(const vor::Json* value);

  std::optional<std::string> url;  // "src"
  float initialTime = 0;           // "initial-time", seconds
  float duration = 0;              // "duration"; > 0 replaces the engine's
  bool isShowControls = true;
  bool enableDanmu = false;
  std::optional<vor::Json> danmuList;  // an array
  bool isShowDanmuBtn = false;
  bool isAutoplay = false;
  bool isLoop = false;
  bool isMuted = false;
  bool isEnablePageGesture = false;  // kept; nothing consults it
  int64_t direction = 0;             // 0 portrait, 1 landscape left, 2 landscape right
  bool isShowProgress = true;
  bool isShowFullscreenBtn = true;
  bool isShowPlayBtn = true;
  bool isShowMuteBtn = false;
  bool isShowCenterPlayBtn = true;
  bool isEnableProgressGesture = true;
  int64_t objectFit = 0;  // 0 contain, 1 fill, 2 cover
  std::optional<std::string> poster;
  std::optional<std::string> position;  // "static" or "absolute"
  bool isShowLoading = true;
  std::optional<vor::Json> headers;   // "header": a dictionary
  std::optional<vor::Json> advanced;  // an array of engine option entries
  bool vslideGestureInFullscreen = true;
  bool enablePlayGesture = false;
  std::optional<std::string> title;

 protected:
  // The option key of a setting, given by its web-page (kebab-case) name.
  virtual std::string optionKey(const std::string& name) const { return name; }
};
