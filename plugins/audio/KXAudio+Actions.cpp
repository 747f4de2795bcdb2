// The page's actions on an existing player and its getters.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRPluginResult.h"
#include "core/app/LMRCore.h"
#include "plugins/audio/KXAudio.h"
#include "plugins/audio/KXPlayerContext.h"
#include "plugins/audio/KXPlayerItemInfo.h"
#include "platform/foundation/ThreadCheck.h"

namespace {

using Helper = KXPluginParamHelper;

// A missing argument and params that are no array both come back as null, so callers test one
// pointer. It points into params and must not outlive them.
const vor::Json* at(const vor::Json& params, size_t i) {
  return params.is_array() && i < params.size() ? &params[i] : nullptr;
}

// An NSNumber: JSON numbers and truth values.
bool isNumber(const vor::Json* v) { return v && (v->is_number() || v->is_boolean()); }
// What has a number or truth reading: numbers, truth values, texts.
bool isScalar(const vor::Json* v) { return isNumber(v) || (v && v->is_string()); }

// The platform's volume is single precision: the page gets 0.3, not 0.30000001192...
double fromSingle(float f) {
  char text[32];
  // to_chars writes the shortest text that reads back as the same float, so 0.3f becomes "0.3" and
  // strtod then gives the double nearest to 0.3. It adds no terminator, hence the byte kept free
  // for the one written next.
  auto r = std::to_chars(text, text + sizeof text - 1, f);
  *r.ptr = '\0';
  return std::strtod(text, nullptr);
}

rt::Ref<rt::Object> undefined() { return LMRPluginResult::resultWithUndefined(); }

}  // namespace

std::optional<double> acceptedRate(double rate) {
  // Both ends are accepted: 1/32 is 0.03125, so 0.03 is refused and 32 passes. Zero, negative
  // rates, NaN and infinities are refused too. Creation then falls back to 1, while the setters
  // keep the rate the player has.
  if (!std::isfinite(rate) || rate < 1.0 / 32 || rate > 32) return std::nullopt;
  return rate;
}

// --- actions ------------------------------------------------------------------------------

void KXAudio::Player_play(const vor::Json& params) {
  if (!params.is_array() || params.size() < 2 || !Helper::getStringValue(at(params, 0))) return;
  std::string callbackId = callbackIdOf(at(params, 1));
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  if (!c) {
    // An unknown id still gets an answer when the page gave a callback; params without a usable id
    // are dropped before that.
    if (!callbackId.empty()) toErrorCallback(callbackId, -99);
    return;
  }
  // The wish and the callback are stored before the load error is looked at. A source still being
  // resolved thus starts later through itemChanged, and so does a new source set after a failed
  // one. The callback id is kept for the end of playback or a failure of the item.
  c->isNeedPlay = true;
  c->jsCallbackId = callbackId;
  int loadError;
  {
    // loadError is shared state under this lock. It is copied out so that the callback below runs
    // without holding it.
    std::lock_guard g(playersMutex_);
    loadError = c->loadError;
  }
  if (loadError != 0) {
    if (!callbackId.empty()) toErrorCallback(callbackId, loadError);
    return;
  }
  setAudioCategory();
  c->play();
  AVPlayerItem* item = c->player ? c->player->currentItem() : nullptr;
  // Sound counts as started only if the player is ready and the item has enough data. Otherwise
  // the page hears "waiting", and playing stays as it is, so that start() in itemChanged can
  // report "play" when the data arrives.
  if (item && c->player->status() == AVPlayerStatusReadyToPlay && item->isPlaybackLikelyToKeepUp()) {
    c->playing = true;
    c->setPlayingCenterInfo();
    sendEventListener("play", "", c.get());
  } else {
    // The item observation starts the sound once there is enough of it.
    sendEventListener("waiting", "", c.get());
    c->setPlayingCenterInfo();
  }
}

void KXAudio::Player_pause(const vor::Json& params) {
  if (!params.is_array() || params.empty() || !Helper::getStringValue(at(params, 0))) return;
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  if (!c) return;
  pausePlayer(c.get());
}

void KXAudio::Player_resume(const vor::Json& params) {
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  if (!c) return;
  // Keeps playback wanted, so that itemChanged starts it again after the buffer has run empty. As
  // playing is set below as well, start() does not report a second "play".
  c->isNeedPlay = true;
  c->play();
  c->playing = true;
  c->setPlayingCenterInfo();
  sendEventListener("play", "", c.get());
}

void KXAudio::Player_stop(const vor::Json& params) {
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  if (!c) return;
  // Cleared first, or the next buffer change in itemChanged would start the stopped player again.
  c->isNeedPlay = false;
  c->playing = false;
  c->player->pause();
  c->setPlayingCenterInfo();
  // The rewind passes false, so the page hears "stop" without "seeking" and "seeked" around it. A
  // later resume begins at 0.
  player(c.get(), 0, false);
  sendEventListener("stop", "", c.get());
}

void KXAudio::Player_close(const vor::Json& params) {
  auto id = Helper::getStringValue(at(params, 0));
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  if (!c) return;
  c->isNeedPlay = false;
  c->playing = false;
  if (c->ready) c->player->pause();
  c->clearPlayingCenterInfo();
  {
    std::lock_guard g(playersMutex_);
    // The id is known to be there: contextOf found a player by the same argument. The local
    // reference keeps the context alive after the erase, for the steps that follow.
    m_pPlayerDic.erase(*id);
    // Work still holding the player (a conversion, a seek) finds nobody to tell.
    c->m_listenerList.clear();
  }
  // A source still being resolved checks this flag in loadSource before it touches the player, and
  // so does the start that is posted to the main loop.
  c->isDiscard = true;
  c->removePlayerObservers(this);
}

void KXAudio::Player_seekTo(const vor::Json& params) {
  const vor::Json* position = at(params, 1);
  // Text is taken as well, so "12.5" seeks like 12.5. A missing position, an object or an array
  // leaves the player where it is.
  if (!isScalar(position)) return;
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  // Until enough is loaded a seek is ignored, not kept for later; startTime is the setting for a
  // first position.
  if (!c || !c->ready) return;
  player(c.get(), static_cast<float>(Helper::getFloatValue(position, 0)), true);
}

void KXAudio::Player_playbackRate(const vor::Json& params) {
  if (!at(params, 1)) return;
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  if (!c) return;
  // The current rate is the fallback, so a value with no number in it compares equal below and
  // changes nothing.
  std::optional<double> rate = acceptedRate(Helper::getFloatValue(at(params, 1), c->playbackRate));
  if (rate && *rate != c->playbackRate) c->setPlaybackRate(*rate);
}

void KXAudio::Player_setStyles(const vor::Json& params) {
  const vor::Json* styles = at(params, 1);
  if (!styles || !styles->is_object()) return Helper::refuseValue(styles, "an object", "nothing is changed");
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  if (!c) return;
  auto value = [&](const char* key) { return Helper::valueInDict(styles, key); };
  // A style of another type than its setting takes leaves the setting as it was.
  auto refuseStyle = [&](const char* key, const char* expected) {
    Helper::refuseValueInDict(styles, key, expected, "the player keeps its setting");
  };
  if (const vor::Json* v = value("startTime"); isScalar(v)) {
    // Stored for the next source that loads; a player already running is not moved.
    c->startTime = static_cast<long>(Helper::getIntValue(v, 0));
  } else {
    refuseStyle("startTime", "a number");
  }
  if (const vor::Json* v = value("autoplay"); isNumber(v)) {
    // Set before the source is handled below, so a new source given in the same call starts or
    // waits by the new value. False withdraws the wish to play but does not pause sound that is
    // already running.
    c->isNeedPlay = c->autoplay = Helper::getBoolValue(v, false);
  } else {
    refuseStyle("autoplay", "true or false");
  }
  if (const vor::Json* v = value("src"); v && v->is_string()) {
    // Compared with the text the page gave before, not with a resolved path. Sending the same
    // styles again therefore does not restart the sound.
    if (v->get<std::string>() != c->playPath) changeSource(c.get(), v->get<std::string>(), *styles);
  } else {
    refuseStyle("src", "text");
  }
  if (const vor::Json* v = value("loop"); isNumber(v)) {
    c->loop = Helper::getBoolValue(v, false);
  } else {
    refuseStyle("loop", "true or false");
  }
  // Stricter than startTime: the text "0.5" is refused here, while a startTime of "12" is taken.
  if (const vor::Json* v = value("volume"); isNumber(v)) {
    c->player->setVolume(static_cast<float>(Helper::getFloatValue(v, 1)));
  } else {
    refuseStyle("volume", "a number");
  }
  // The test is turned round compared with the other styles, and text is accepted besides numbers
  // and truth values.
  if (const vor::Json* v = value("backgroundControl"); !isScalar(v)) {
    refuseStyle("backgroundControl", "true or false");
  } else {
    c->backgroundControl = Helper::getBoolValue(v, false);
    if (c->backgroundControl) {
      c->configRemoteCommandCenterWithPlayerContext();
    } else {
      c->clearPlayingCenterInfo();
    }
  }
  if (const vor::Json* v = value("playbackRate")) {
    // Unlike the styles above, a rate out of range is passed over without a refusal message, and
    // an unchanged one is not set again.
    std::optional<double> rate = acceptedRate(Helper::getFloatValue(v, c->playbackRate));
    if (rate && *rate != c->playbackRate) c->setPlaybackRate(*rate);
  }
}

void KXAudio::changeSource(KXPlayerContext* context, const std::string& src, const vor::Json& styles) {
  rt::Ref<KXPlayerContext> c(context);
  // Changed before anything else: a conversion still running for the old source compares its own
  // path with this one and gives up its result.
  c->playPath = src;
  {
    std::lock_guard g(playersMutex_);
    // Errors of the old source must not survive, or Player_play would refuse the new one and a new
    // "error" listener would be told of a failure that is over.
    c->loadError = 0;
    c->heldError = 0;
  }
  // Position and duration read 0 and seeks are ignored until the new item has loaded enough. The
  // observers go now because the old item stays current until the new one replaces it, and its
  // changes could set ready again.
  c->ready = false;
  c->buffered = 0;
  c->removePlayerObservers(this);
  // Metadata not in the styles is gone with the old source.
  c->itemInfo = KXPlayerItemInfo::infoWithInfo(styles, rt::WeakRef<KXAudio>(this));
  c->setPlayingCenterInfoDelay(false, true);
  // False leaves the start to the item observation, which plays if isNeedPlay is still set from
  // before.
  loadSource(c, false);
}

// --- getters ------------------------------------------------------------------------------

std::optional<rt::Ref<rt::Object>> KXAudio::execPlayerSync(const std::string& name, const vor::Json& params) {
  using Getter = rt::Ref<rt::Object> (KXAudio::*)(const vor::Json&);
  static const std::map<std::string, Getter> getters = {
      {"getDuration", &KXAudio::Player_Sync_getDuration}, {"getPosition", &KXAudio::Player_Sync_getPosition},
      {"getBuffered", &KXAudio::Player_Sync_getBuffered}, {"getPaused", &KXAudio::Player_Sync_getPaused},
      {"getVolume", &KXAudio::Player_Sync_getVolume},     {"getStyles", &KXAudio::Player_Sync_getStyles}};
  auto it = getters.find(name);
  // An unknown name is turned down here, before the wait for the main thread.
  if (it == getters.end()) return std::nullopt;
  // The players are the main thread's; a page thread waits for its turn there, after
  // the creations it posted before.
  rt::Ref<rt::Object> out;
  LMRCore::syncRunInMainThread([&] { out = (this->*(it->second))(params); });
  return out;
}

rt::Ref<rt::Object> KXAudio::Player_Sync_getDuration(const vor::Json& params) {
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  AVPlayerItem* item = c && c->ready ? c->player->currentItem() : nullptr;
  double d = item ? item->duration() : 0;
  // A live stream has no duration.
  return LMRPluginResult::resultWithDouble(std::isfinite(d) ? d : 0);
}

rt::Ref<rt::Object> KXAudio::Player_Sync_getPosition(const vor::Json& params) {
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  return LMRPluginResult::resultWithDouble(c && c->ready ? c->player->currentTime() : 0);
}

rt::Ref<rt::Object> KXAudio::Player_Sync_getBuffered(const vor::Json& params) {
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  // The end of the first loaded range, in seconds; a player that is paused or not ready reads 0.
  return LMRPluginResult::resultWithDouble(c && c->isNeedPlay && c->ready ? c->buffered : 0);
}

rt::Ref<rt::Object> KXAudio::Player_Sync_getPaused(const vor::Json& params) {
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  // Taken from the player's actual rate, not from the playing flag, so a player that waits for
  // data can read as paused. An unknown id reads as paused.
  return LMRPluginResult::resultWithBool(!(c && c->player && c->player->rate() > 0));
}

rt::Ref<rt::Object> KXAudio::Player_Sync_getVolume(const vor::Json& params) {
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  return LMRPluginResult::resultWithDouble(c && c->player ? fromSingle(c->player->volume()) : 1);
}

rt::Ref<rt::Object> KXAudio::Player_Sync_getStyles(const vor::Json& params) {
  rt::Ref<KXPlayerContext> c = contextOf(at(params, 0));
  if (!c) return undefined();
  double volume = c->player ? fromSingle(c->player->volume()) : 1;
  const KXPlayerItemInfo* info = c->itemInfo.get();
  // The fields are pointed to, not copied, which holds while c keeps the info. A null pointer
  // means there is no info; an empty optional means that this field was not given.
  const std::pair<const char*, const std::optional<std::string>*> metadata[] = {
      {"title", info ? &info->title : nullptr},
      {"epname", info ? &info->epname : nullptr},
      {"singer", info ? &info->singer : nullptr},
      {"coverImgUrl", info ? &info->coverImgUrl : nullptr}};
  // With a name the answer is that one value, or undefined if it is unset or unknown. Without one
  // it is an object that leaves out the unset texts.
  if (auto name = Helper::getStringValue(at(params, 1))) {
    if (*name == "src") return c->playPath.empty() ? undefined() : LMRPluginResult::resultWithString(c->playPath);
    if (*name == "startTime") return LMRPluginResult::resultWithInt(c->startTime);
    if (*name == "loop") return LMRPluginResult::resultWithBool(c->loop);
    if (*name == "autoplay") return LMRPluginResult::resultWithBool(c->autoplay);
    if (*name == "backgroundControl") return LMRPluginResult::resultWithBool(c->backgroundControl);
    if (*name == "volume") return LMRPluginResult::resultWithDouble(volume);
    for (auto [key, field] : metadata) {
      if (*name == key) return field && *field ? LMRPluginResult::resultWithString(**field) : undefined();
    }
    return undefined();
  }
  vor::Json all = vor::Json::object();
  if (!c->playPath.empty()) all["src"] = c->playPath;
  all["startTime"] = static_cast<int64_t>(c->startTime);
  all["loop"] = c->loop;
  all["autoplay"] = c->autoplay;
  // A muted player reads as full volume here (by its name it reads 0).
  all["volume"] = volume == 0 ? 1.0 : volume;
  all["backgroundControl"] = c->backgroundControl;
  for (auto [key, field] : metadata) {
    if (field && *field) all[key] = **field;
  }
  return LMRPluginResult::resultWithJSON(all);
}
