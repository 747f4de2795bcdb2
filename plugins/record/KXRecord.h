// The recorder module the audio plugin finds by name: records the (simulated)
// microphone through the platform's recorder into the file it is given, and answers
// the record permission from the audio session. Follows QXYonRecordProtocol; the
// program registers it, tests hide it to reach the "module absent" answers.
//
// Category codes of the class methods: 0 playback, 1 play-and-record, 2 record.
//
// `stop` waits for the recorder's writer to close the file (the protocol's promise);
// `stopWithCompletion:` does not wait: its block runs on the writer's queue.
//
// Threads: main thread (the recorder's), except the class methods, which lock the
// session.
#pragma once

#include "platform/foundation/NSError.h"
#include "platform/media/AVAudioRecorder.h"
#include "runtime/Block.h"
#include "runtime/NSDictionary.h"
#include "runtime/NSString.h"

class KXRecord : public rt::Object {
  RT_DECLARE(KXRecord)

  KXRecord() = default;
  ~KXRecord() override;

  rt::Ref<NSString> getAuthorizationStatus();
  bool createWithUrl(NSString* url, NSDictionary* settings, rt::Ref<NSError>* error);
  void requestPermission(rt::Block* done);
  bool start();
  bool prepareToStart();
  void pause();
  void stop();
  void stopWithCompletion(rt::Block* done);
  bool isRecording();

  static bool setCategory(long category, rt::Ref<NSError>* error);
  static bool setCategoryWithOptions(long category, unsigned long options, rt::Ref<NSError>* error);
  static rt::Ref<NSString> authorizationStatusForRecord();

  AVAudioRecorder* recorder() const { return recorder_.get(); }

 private:
  rt::Ref<AVAudioRecorder> recorder_;
};
