/*
 * Plays a recognition from the microphone's transcript in timed steps. A start passes the
 * permission request, then begin runs a repeating timer whose first tick sends the partial result
 * and whose second calls finish. A stop jumps straight to finish. hasPendingOperation marks a
 * recognition in progress, and gRunning lets later engine objects find the one that holds it.
 */
#include "plugins/speech/KXScriptedSpeech.h"

#include "plugins/speech/KXSpeech.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/Microphone.h"

RT_DEFINE(KXScriptedSpeech, KXSpeechImp)

namespace {
// The plugin makes a new engine for every start and drops the previous one; the one
// recognising lives on (held by its timer or its permission request) until it ends.
rt::WeakRef<KXScriptedSpeech> gRunning;
}  // namespace

KXScriptedSpeech::~KXScriptedSpeech() {
  if (timer_) vor::RunLoop::main().cancel(timer_);
}

void KXScriptedSpeech::startRecognize(KXMethod* method) {
  rt::Ref<KXSpeech> plugin = bridge.lock();
  if (!plugin) return;
  std::string callbackId = KXPlugin::callbackIdOf(method->getArgumentAtIndex(0));
  // Refused before any field or gRunning changes, so the earlier recognition stays the one a stop
  // can find.
  if (rt::Ref<KXScriptedSpeech> running = gRunning.lock(); running && running->hasPendingOperation) {
    return plugin->toErrorCallback(callbackId, 61003);
  }
  resetOptions();
  if (const vor::Json* options = method->getArgumentAtIndex(1)) parseOptions(*options);
  callBackID = callbackId;
  hasPendingOperation = true;
  gRunning = rt::WeakRef<KXScriptedSpeech>(this);
  rt::Ref<KXScriptedSpeech> self(this);
  AVAudioSession::sharedInstance().requestRecordPermission([self](bool granted) {
    // A stop while the permission was still being decided has cleared the flag, so a late answer
    // must not begin anything.
    if (!self->hasPendingOperation) return;
    if (granted) return self->begin();
    self->hasPendingOperation = false;
    if (auto p = self->bridge.lock()) p->toErrorCallback(self->callBackID, 61001);
  });
}

void KXScriptedSpeech::begin() {
  rt::Ref<KXSpeech> plugin = bridge.lock();
  if (!plugin) return;
  plugin->sendEvent("start", vor::Json::object());
  rt::Ref<KXScriptedSpeech> self(this);
  step_ = 0;
  timer_ = vor::RunLoop::main().timer(vor::seconds(0.5), true, [self] {
    if (self->step_++ == 0) {
      std::string text = vor::Microphone::shared().transcript();
      // "good morning" gives "good"; without a space find returns npos and substr takes the whole
      // text.
      if (auto p = self->bridge.lock()) p->sendEvent("recognizing", {{"partialResult", text.substr(0, text.find(' '))}});
      return;
    }
    self->finish();
  });
}

void KXScriptedSpeech::stopRecognize(KXMethod*) {
  if (hasPendingOperation) return finish();
  // The plugin's current engine may be a later one that was refused.
  if (rt::Ref<KXScriptedSpeech> running = gRunning.lock()) running->finish();
}

void KXScriptedSpeech::finish() {
  rt::Ref<KXScriptedSpeech> keep(this);  // cancelling the timer drops its hold
  if (timer_) vor::RunLoop::main().cancel(timer_);
  timer_ = 0;
  // Cleared before the answers go out, so a recognition is answered only once however often finish
  // is called.
  if (!hasPendingOperation) return;
  hasPendingOperation = false;
  rt::Ref<KXSpeech> plugin = bridge.lock();
  if (!plugin) return;
  // Read afresh, so the final text follows the transcript as it is now, not as it was at the
  // partial result.
  std::string text = vor::Microphone::shared().transcript();
  // "hello" becomes "hello."; an empty transcript stays empty.
  if (punctuation && !text.empty()) text += ".";
  plugin->sendEvent("recognition", {{"result", text}});
  plugin->toSucessCallbackWithString(callBackID, text);
  plugin->sendEvent("end", vor::Json::object());
}
