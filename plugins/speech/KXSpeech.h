// The speech feature: hands recognition to the engine the page names, keeps the pages'
// event listeners and delivers the engine's events. It recognises nothing itself.
//
// Page actions (main thread):
//   startRecognize: [callback id, options]  the engine named by options.engine (lower
//       case; "ifly" when missing, not a text or not registered) is created from the
//       "Speech" extension list and given the call; options that are not an object
//       answer code 61000 and keep the previous engine. With no engine at all the
//       start answers code -7 ("no speech engine").
//   stopRecognize: [...]                     passed to the current engine unchanged
//   addEventListener: [event, callback id, web-view id]  kept answers for that event
//       (compared without case) in the calling web view, until its frame closes; a
//       web-view id naming another web view registers nothing
// Engine side: `sendEvent` delivers to every listener of the event in every web view,
// in registration order (an id registered twice hears it twice); `errorMsgWithCode`
// gives the texts of 61001, 61003, 61008 and 61009.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/engine/KXPlugin.h"
#include "plugins/speech/KXSpeechImp.h"

class KXSpeech : public KXPlugin {
  RT_DECLARE(KXSpeech)

  KXSpeech() = default;

  void startRecognize(KXMethod* method);
  void stopRecognize(KXMethod* method);
  void addEventListener(KXMethod* method);

  // The service is not configured: no engine registered under the name, nor "ifly".
  static constexpr int kNoEngine = -7;

  void sendEvent(const std::string& event, const vor::Json& params);
  std::string errorMsgWithCode(int code) override;
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;

  // engine name -> class name
  vor::Json getSupportEngines() const;
  rt::Ref<KXSpeechImp> getEngine(const std::string& name) const;

  rt::Ref<KXSpeechImp> speechEngine;
  std::function<void(LMRCoreAppFrame*)> frameWillCloseBlock;
  // web-view id -> lower-case event -> callback ids
  std::map<std::string, std::map<std::string, std::vector<std::string>>> recognizerEvtObservers;
};
