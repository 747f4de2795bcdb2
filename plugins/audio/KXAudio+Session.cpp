// The audio session for playback: the session kind, the route override, and pausing
// every player when the sound is interrupted or its output device goes away.
#include <cctype>

#include "core/base/KXPluginParamHelper.h"
#include "plugins/audio/KXAudio.h"
#include "plugins/audio/KXPlayerContext.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AVAudioSession.h"

namespace {

// The pointer reaches into params and must not outlive them. For ["p1"], index 1 gives nullptr,
// which callers read as a parameter left out.
const vor::Json* at(const vor::Json& params, size_t i) {
  return params.is_array() && i < params.size() ? &params[i] : nullptr;
}

}  // namespace

// A kind that is missing or not text counts as "playback"; "PlayAndRecord" is lowered so that it
// matches "playandrecord".
void KXAudio::Player_setSessionCategory(const vor::Json& params) {
  catType_ = "playback";
  if (const vor::Json* kind = at(params, 1); kind && kind->is_string()) {
    catType_ = kind->get<std::string>();
    // tolower is undefined for most negative values, so a byte above 127 goes through unsigned
    // char first.
    for (char& c : catType_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  setAudioCategory();
}

// A kind that matches none of the four leaves the session's category as it was, though catType_
// keeps the text.
void KXAudio::setAudioCategory() {
  AVAudioSession& session = AVAudioSession::sharedInstance();
  if (catType_ == "playandrecord") return setRecordCategory();
  if (catType_ == "playback") session.setCategory(AVAudioSessionCategoryPlayback);
  if (catType_ == "ambient") session.setCategory(AVAudioSessionCategoryAmbient);
  if (catType_ == "soloambient") session.setCategory(AVAudioSessionCategorySoloAmbient);
}

void KXAudio::Player_setRoute(const vor::Json& params) {
  const vor::Json* route = at(params, 1);
  if (!route || !(route->is_number() || route->is_string())) return;
  // The override acts on the whole session, yet a call naming no existing player changes nothing.
  if (!contextOf(at(params, 0))) return;
  long value = static_cast<long>(vor::ns::integerValue(*route));
  // The platform honours the route override only in the play-and-record category, so that category
  // is asked for first.
  setRecordCategory();
  // Route 1 clears the override; 0 or 2, for example, both choose the loudspeaker.
  uint32_t override = value == 1 ? kAudioSessionOverrideAudioRoute_None : kAudioSessionOverrideAudioRoute_Speaker;
  AudioSessionSetProperty(kAudioSessionProperty_OverrideAudioRoute, sizeof override, &override);
}

void KXAudio::listenerInterruption() {
  isListenerInterruption_ = true;
  // The notifications come from any thread; the players live on the main one. A plugin
  // gone meanwhile pauses nothing.
  rt::WeakRef<KXAudio> weak(this);
  auto onMain = [weak](const char* key, long pausing, const vor::Notification& n) {
    const vor::Json* v = n.userInfo.is_object() && n.userInfo.contains(key) ? &n.userInfo[key] : nullptr;
    // A notification without the key, or with another value, pauses nothing: an interruption type
    // of 0 differs from 1 and ends here.
    if (!v || vor::ns::integerValue(*v) != pausing) return;
    vor::RunLoop::main().post([weak] {
      if (rt::Ref<KXAudio> self = weak.lock()) self->pauseAll();
    });
  };
  auto& center = vor::NotificationCenter::defaultCenter();
  sessionObserver_[0] = center.addObserver(this, AVAudioSessionInterruptionNotification, nullptr,
                                           [onMain](const vor::Notification& n) {
                                             onMain(AVAudioSessionInterruptionTypeKey, 1, n);
                                           });
  sessionObserver_[1] = center.addObserver(this, AVAudioSessionRouteChangeNotification, nullptr,
                                           [onMain](const vor::Notification& n) {
                                             onMain(AVAudioSessionRouteChangeReasonKey, 2, n);
                                           });
}

void KXAudio::removeListenerInterruption() {
  auto& center = vor::NotificationCenter::defaultCenter();
  // A token of 0 means no observer. Zeroing each one lets this run again, as it does from the
  // destructor, without removing an observer twice.
  for (uint64_t& token : sessionObserver_) {
    if (token) center.removeObserver(token);
    token = 0;
  }
  isListenerInterruption_ = false;
}

void KXAudio::pauseAll() {
  std::vector<rt::Ref<KXPlayerContext>> players;
  {
    // The lock covers only the copying. Pausing sends an event, which needs the listener tables
    // this same non-recursive mutex guards; the copied references keep each player alive
    // meanwhile.
    std::lock_guard g(playersMutex_);
    for (auto& [id, c] : m_pPlayerDic) players.push_back(c);
  }
  for (auto& c : players) pausePlayer(c.get());
}
