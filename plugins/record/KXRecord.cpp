/*
 * Exposes one audio recorder at a time to callers through the runtime, together with the shared
 * audio session's record permission and category. createWithUrl has to succeed before recording
 * can begin; until then start, prepareToStart and isRecording answer false, and pause and stop do
 * nothing. A later successful createWithUrl stops and replaces the recorder in use. Permission and
 * category belong to the session, so they work without a recorder.
 */
#include "plugins/record/KXRecord.h"

#include "core/base/LMRKeys.h"
#include "core/engine/QXYonRecordProtocol.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/media/AVAudioSession.h"
#include "runtime/NSNumber.h"

// The strings are the selectors that runtime callers use, with one colon per argument. Changing
// one breaks those callers, while a C++ method can be renamed freely.
RT_DEFINE(KXRecord, rt::Object, [](auto& b) {
  b.conformsTo(QXYonRecordProtocol_protocol());
  b.template method<&KXRecord::getAuthorizationStatus>("getAuthorizationStatus")
      .template method<&KXRecord::createWithUrl>("createWithUrl:settings:error:")
      .template method<&KXRecord::requestPermission>("requestPermission:")
      .template method<&KXRecord::start>("start")
      .template method<&KXRecord::prepareToStart>("prepareToStart")
      .template method<&KXRecord::pause>("pause")
      .template method<&KXRecord::stop>("stop")
      .template method<&KXRecord::stopWithCompletion>("stopWithCompletion:")
      .template method<&KXRecord::isRecording>("isRecording")
      .template classMethod<&KXRecord::setCategory>("setCategory:withError:")
      .template classMethod<&KXRecord::setCategoryWithOptions>("setCategory:withOptions:withError:")
      .template classMethod<&KXRecord::authorizationStatusForRecord>("authorizationStatusForRecord");
})

namespace {

// Undetermined leaves the switch for the final return, so a value outside the three cases also
// reads as not determined.
const char* statusKey() {
  switch (AVAudioSession::sharedInstance().recordPermission()) {
    case AVAudioSessionRecordPermission::Granted: return g_lmr_string_authorized;
    case AVAudioSessionRecordPermission::Denied: return g_lmr_string_denied;
    case AVAudioSessionRecordPermission::Undetermined: break;
  }
  return g_lmr_string_notDetermined;
}

// A null dictionary or a value that is not an NSNumber gives the fallback, so text such as "44100"
// is ignored rather than parsed.
double numberIn(const NSDictionary* d, const char* key, double fallback) {
  auto* n = d ? rt::cast<NSNumber>(d->find(key)) : nullptr;
  return n ? n->doubleValue() : fallback;
}

// The caller may pass null for error when it wants no details.
void fail(rt::Ref<NSError>* error, const std::string& why) {
  if (error) *error = NSError::errorWithDomain("NSOSStatusErrorDomain", -50, {{NSLocalizedDescriptionKey, why}});
}

}  // namespace

// Unlike stop(), this does not wait for the recorder to finish.
KXRecord::~KXRecord() {
  if (recorder_) recorder_->stop();
}

rt::Ref<NSString> KXRecord::getAuthorizationStatus() { return rt::str(statusKey()); }
rt::Ref<NSString> KXRecord::authorizationStatusForRecord() { return rt::str(statusKey()); }

bool KXRecord::createWithUrl(NSString* url, NSDictionary* settings, rt::Ref<NSError>* error) {
  // Stays empty for a null url, text that does not parse and a URL that is not a file URL, so one
  // check below covers all three.
  std::optional<std::string> path;
  if (url) {
    if (auto parsed = vor::URL::parse(url->utf8()); parsed && parsed->isFileURL()) path = parsed->filePath();
  }
  if (!path) {
    fail(error, "not a file URL");
    return false;
  }
  AVAudioRecorderSettings s;
  // With no settings this gives linear PCM at 44100 Hz, one channel, 16 bits. The casts drop
  // fractions, so 1.9 channels becomes 1.
  s.formatID = static_cast<uint32_t>(numberIn(settings, AVFormatIDKey, kAudioFormatLinearPCM));
  s.sampleRate = numberIn(settings, AVSampleRateKey, 44100);
  s.channels = static_cast<int>(numberIn(settings, AVNumberOfChannelsKey, 1));
  s.bitDepth = static_cast<int>(numberIn(settings, AVLinearPCMBitDepthKey, 16));
  s.quality = static_cast<int>(numberIn(settings, AVEncoderAudioQualityKey, 64));
  auto made = AVAudioRecorder::create(*path, s);
  if (!made) {
    // No room is the file layer's own error, so the caller can say so.
    if (made.error().code == NSFileWriteOutOfSpaceError) {
      if (error) *error = NSError::fromError(made.error());
    } else {
      fail(error, made.error().message);
    }
    return false;
  }
  // Stopped only once the new recorder exists, so a failed call leaves the current one as it was.
  if (recorder_) recorder_->stop();
  recorder_ = *made;
  return true;
}

void KXRecord::requestPermission(rt::Block* done) {
  // Holds the block until the user has answered, which may be after this method returns. Without a
  // block the permission is still requested.
  rt::Ref<rt::Block> keep(done);
  AVAudioSession::sharedInstance().requestRecordPermission([keep](bool granted) {
    if (keep) rt::callBlock(keep.get(), granted);
  });
}

bool KXRecord::start() { return recorder_ && recorder_->record(); }
bool KXRecord::prepareToStart() { return recorder_ && recorder_->prepareToRecord(); }
void KXRecord::pause() {
  if (recorder_) recorder_->pause();
}
void KXRecord::stop() {
  if (!recorder_) return;
  // Shared with the completion, so the semaphore lives until both this method and the callback are
  // done with it.
  auto closed = std::make_shared<vor::Semaphore>();
  recorder_->stop([closed](bool) { closed->signal(); });
  // Blocks the calling thread until the recorder reports that it has stopped, whatever the
  // outcome. The completion must therefore be able to run while this thread waits.
  closed->wait();
}

void KXRecord::stopWithCompletion(rt::Block* done) {
  rt::Ref<rt::Block> keep(done);
  auto call = [keep](bool whole) {
    if (keep) rt::callBlock(keep.get(), whole);
  };
  // Without a recorder the block is called at once with false, so a caller waiting for it is not
  // left hanging.
  if (!recorder_) return call(false);
  recorder_->stop(call);
}
bool KXRecord::isRecording() { return recorder_ && recorder_->isRecording(); }

bool KXRecord::setCategory(long category, rt::Ref<NSError>* error) {
  return setCategoryWithOptions(category, 0, error);
}

bool KXRecord::setCategoryWithOptions(long category, unsigned long options, rt::Ref<NSError>* error) {
  // Maps 0, 1 and 2 to the session's category names; any other number, such as 3 or -1, leaves
  // null and is refused before the session is touched.
  const char* name = category == 0   ? AVAudioSessionCategoryPlayback
                     : category == 1 ? AVAudioSessionCategoryPlayAndRecord
                     : category == 2 ? AVAudioSessionCategoryRecord
                                     : nullptr;
  if (!name) {
    fail(error, "an unknown category");
    return false;
  }
  return AVAudioSession::sharedInstance().setCategory(name, options);
}
