// The base class of speech recognition engines. The speech plugin creates the engine
// the page names (by its class, from the "Speech" extension list) for every start, sets
// `bridge` and calls `startRecognize`; the engine reads its options (`resetOptions`
// then `parseOptions` give the defaults below), answers the page's callback id through
// the bridge's answer methods and reports events through `sendEvent` of the bridge.
//
// Options: "engine" (text, "iFly"), "service" (text), "timeout" (number or numeric
// text, 10000), "lang" (text, "zh-cn"), "continue" (number or true/false, off),
// "nbest" (number or numeric text, 1), "userInterface" and "punctuation" (number,
// true/false or text, on). A value of another type leaves the field as it was.
//
// Threads: main thread.
#pragma once

#include <optional>
#include <string>

#include "core/base/KXMethod.h"
#include "core/base/KXObject.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXSpeech;

class KXSpeechImp : public KXObject {
  RT_DECLARE(KXSpeechImp)

  KXSpeechImp() { resetOptions(); }

  // The plugin that started the engine (not kept).
  rt::WeakRef<KXSpeech> bridge;
  rt::WeakRef<rt::Object> delegate;
  bool hasPendingOperation = false;
  std::string callBackID;
  std::string engine;
  std::optional<std::string> service;
  int64_t timeout = 10000;
  std::string lang;
  bool recognizeContinue = false;
  int64_t nbest = 1;
  bool userInterface = true;
  bool punctuation = true;

  void parseOptions(const vor::Json& options);
  void resetOptions();

  // What engines override; nothing here.
  virtual void startRecognize(KXMethod* method) { (void)method; }
  virtual void stopRecognize(KXMethod* method) { (void)method; }
  virtual void startRecognizeWithOutWindow() {}
  virtual void stopRecognizeWithoutWindow() {}
  virtual void cancelRecognizeWithOutWindow() {}
};
