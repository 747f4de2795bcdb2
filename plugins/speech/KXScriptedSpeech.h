// The speech engine of this build: it hears what the simulated user says (the
// microphone's transcript, device.json "microphone": {"transcript": ...}) and answers
// it as recognised text. Registered in the "Speech" extension list (as "ifly" in the
// default application).
//
// A start: "start" event; 0.5 s later (main-loop clock) "recognizing" with
// {"partialResult": the first word}; 0.5 s after that "recognition" with {"result":
// the text} ("." added unless punctuation is off), the start's callback answered with
// the text (status 1), then "end". A stop finishes at once. Errors on the callback:
// 61001 when the microphone is refused (the prompt is asked first when undecided),
// 61003 when a recognition is already running.
//
// Threads: main thread.
#pragma once

#include "plugins/speech/KXSpeechImp.h"

class KXScriptedSpeech : public KXSpeechImp {
  RT_DECLARE(KXScriptedSpeech)

  KXScriptedSpeech() = default;
  ~KXScriptedSpeech() override;

  void startRecognize(KXMethod* method) override;
  void stopRecognize(KXMethod* method) override;

 private:
  void begin();
  void finish();
  uint64_t timer_ = 0;
  int step_ = 0;
};
