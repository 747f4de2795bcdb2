/*
 * Dispatches the page's audio sub-actions by name and drives recordings through a recorder module
 * looked up at run time. A record call reads its options, settles permission, configures and
 * starts the module, and files the recording under its id. A stop takes it out of that table and
 * passes it to endRecording, which has the module close its file, converts it for mp3 or amr, and
 * posts the answer to the main loop. The recording tables have no lock and belong to the main
 * thread; work on other threads holds the recording's shared state and at most a weak reference to
 * the plugin.
 */
#include "plugins/audio/KXAudio.h"

#include <cctype>
#include <cstdio>

#include "core/base/KXMethod.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRKeys.h"
#include "core/data/QXLocalizable.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/engine/QXYonRecordProtocol.h"
#include "core/views/H5VUIUserTip.h"
#include "plugins/audio/KXPlayerContext.h"
#include "plugins/audio/KXRecordingState.h"
#include "plugins/audio/VoiceConverter.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/URL.h"
#include "platform/media/AVAudioSession.h"
#include "runtime/Ascii.h"
#include "runtime/Block.h"
#include "runtime/NSDictionary.h"
#include "runtime/NSNumber.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

RT_DEFINE(KXAudio, KXPlugin, [](auto& b) {
  b.template method<&KXAudio::RecorderExecMethod>("RecorderExecMethod:")
      .template method<&KXAudio::AudioExecMethod>("AudioExecMethod:")
      .template method<&KXAudio::AudioSyncExecMethod>("AudioSyncExecMethod:");
})

namespace {

constexpr char kHelpPage[] = "docs/features/audio-and-speech.md";
// This text is itself the key given to devLocalizedStringForKey; its mark is filled only after
// that lookup.
constexpr char kTooManyRecordings[] = "Too many recordings: %@ run at once, the most there may be; stop one first";
// How often the live MP3 conversion looks for new samples.
constexpr vor::Duration kMp3StepInterval = std::chrono::milliseconds(50);
constexpr unsigned long kAllowBluetooth = 4;

const vor::Json* at(const vor::Json& params, size_t i) {
  return params.is_array() && i < params.size() ? &params[i] : nullptr;
}

// Fills the first "%@" with a and the next with b. Each search starts again at the beginning, so a
// must not contain "%@" itself. A text with a single mark ignores b, which is why the recordings
// limit passes an empty one.
std::string fill(std::string text, const std::string& a, const std::string& b) {
  for (const std::string* v : {&a, &b}) {
    auto p = text.find("%@");
    if (p == std::string::npos) break;
    text.replace(p, 2, *v);
  }
  return text;
}

// The class must exist, follow the protocol and be allocatable, since a record call makes an
// instance of it. With nullptr, a record call answers an error and the category setters do
// nothing.
rt::ClassInfo* recordModule() {
  rt::ClassInfo* cls = rt::getClass("KXRecord");
  if (!cls || !rt::conformsTo(cls, QXYonRecordProtocol_protocol()) || !cls->canAlloc()) return nullptr;
  return cls;
}

// A message the module may not answer (a class of another shape) is no answer.
template <class R, class... A>
std::optional<R> ask(rt::Object* target, const char* selector, const A&... args) {
  // An empty optional means the message failed, which differs from a module that answered false.
  // Callers that need a yes test both, as in `s && *s` for "start".
  try {
    return rt::send<R>(target, rt::sel(selector), args...);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorland: the recorder module fails %s: %s\n", selector, e.what());
    return std::nullopt;
  }
}
// The counterpart of ask for messages whose result is not needed: a failure is logged and the
// caller carries on with its next step.
template <class... A>
void tell(rt::Object* target, const char* selector, const A&... args) {
  try {
    rt::send(target, rt::sel(selector), args...);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorland: the recorder module fails %s: %s\n", selector, e.what());
  }
}

void setPlaybackCategory() { AVAudioSession::sharedInstance().setCategory(AVAudioSessionCategoryPlayback); }

}  // namespace

// They live for the process: work they took may outlive any plugin.
vor::BoundedQueue& KXAudio::sourceQueue() {
  // The pointer is never deleted, so the destruction of statics at exit cannot take the queue from
  // under a running job. The other two queues are held the same way.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("player sources decoded", vor::processorCount(), kMaxQueuedJobs);
  return *q;
}

vor::BoundedQueue& KXAudio::coverQueue() {
  static vor::BoundedQueue* const q = new vor::BoundedQueue("cover images decoded", vor::processorCount(), kMaxQueuedJobs);
  return *q;
}

vor::BoundedQueue& KXAudio::conversionQueue() {
  // Each recording holds its place until it is answered: no conversion is ever refused.
  static vor::BoundedQueue* const q =
      new vor::BoundedQueue("recording conversions", vor::processorCount(), KXRecordingState::kMaxRecordings);
  return *q;
}

KXAudio::KXAudio() = default;

// closeRecorder ends recordings with answer false, so endRecording takes no weak reference to the
// object being destroyed. A permission prompt still open holds the plugin weakly, and its late
// decision returns without effect.
KXAudio::~KXAudio() {
  closeRecorder();
  closePlayer();
  removeListenerInterruption();
}

// --- entry actions ---------------------------------------------------------------------

void KXAudio::RecorderExecMethod(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("KXAudio actions run on the main thread");
  auto name = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  const vor::Json* params = method->getArgumentAtIndex(1);
  // A missing array becomes a null Json, in which at() finds no element. The result is dropped, so
  // an unknown sub-action passes silently.
  if (name) (void)execRecorder(*name, params ? *params : vor::Json());
}

void KXAudio::AudioExecMethod(KXMethod* method) {
  auto name = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  const vor::Json* params = method->getArgumentAtIndex(1);
  if (name) (void)execPlayer(*name, params ? *params : vor::Json());
}

rt::Ref<rt::Object> KXAudio::AudioSyncExecMethod(KXMethod* method) {
  auto name = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  const vor::Json* params = method->getArgumentAtIndex(1);
  if (!name) return nullptr;
  // "CreatePlayer" is picked out before the getter lookup, which would otherwise be asked for it.
  // A name with no getter ends as nullptr, that is, no value.
  if (*name == "CreatePlayer") return Player_Sync_CreatePlayer(params ? *params : vor::Json());
  return execPlayerSync(*name, params ? *params : vor::Json()).value_or(nullptr);
}

// True says only that the sub-action exists and was called; whether it succeeded is told through
// the page's callback. Names match exactly, so "Record" is unknown.
bool KXAudio::execRecorder(const std::string& name, const vor::Json& params) {
  using Step = void (KXAudio::*)(const vor::Json&);
  static const std::map<std::string, Step> steps = {
      {"record", &KXAudio::Recorder_record}, {"pause", &KXAudio::Recorder_pause}, {"stop", &KXAudio::Recorder_stop}};
  auto it = steps.find(name);
  if (it == steps.end()) return false;
  (this->*(it->second))(params);
  return true;
}

bool KXAudio::execPlayer(const std::string& name, const vor::Json& params) {
  VOR_CHECK_MAIN_THREAD("KXAudio actions run on the main thread");
  using Step = void (KXAudio::*)(const vor::Json&);
  static const std::map<std::string, Step> steps = {{"addEventListener", &KXAudio::Player_addEventListener},
                                                    {"removeEventListener", &KXAudio::Player_removeEventListener},
                                                    {"setSessionCategory", &KXAudio::Player_setSessionCategory},
                                                    {"setRoute", &KXAudio::Player_setRoute},
                                                    {"play", &KXAudio::Player_play},
                                                    {"pause", &KXAudio::Player_pause},
                                                    {"resume", &KXAudio::Player_resume},
                                                    {"stop", &KXAudio::Player_stop},
                                                    {"close", &KXAudio::Player_close},
                                                    {"seekTo", &KXAudio::Player_seekTo},
                                                    {"playbackRate", &KXAudio::Player_playbackRate},
                                                    {"setStyles", &KXAudio::Player_setStyles}};
  auto it = steps.find(name);
  if (it == steps.end()) return false;
  (this->*(it->second))(params);
  return true;
}

// --- answers ---------------------------------------------------------------------------

void KXAudio::answerPath(const std::string& callbackId, const std::string& target) {
  rt::Ref<LMRAppContext> context = appContext();
  // A target with no page form is answered as the absolute path rather than as an error, since the
  // file does exist.
  std::string page = KWPathUtil::relativePath(target, context.get()).value_or(target);
  toCallback(callbackId, LMRPluginResult::resultWithStatusMessageAsString(LMRCommandStatusOK, page).get());
}

void KXAudio::answerError(const std::string& callbackId, int code, const std::string& message) {
  toCallback(callbackId, LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(LMRCommandStatusError, code,
                                                                                          message)
                             .get());
}

// --- record ------------------------------------------------------------------------------

KXAudio::RecordOptions KXAudio::readRecordOptions(const vor::Json* options) {
  RecordOptions o;
  // Options that are not an object give the defaults as a whole. Inside an object each value falls
  // back separately, so a refused format does not lose the sample rate.
  if (options && !options->is_object()) {
    KXPluginParamHelper::refuseValue(options, "an object", "the recording's defaults are used");
    return o;
  }
  o.filename = KXPluginParamHelper::getStringValueInDict(options, "filename", o.filename);
  o.sampleRate = KXPluginParamHelper::getFloatValueInDict(options, "samplerate", o.sampleRate);
  std::string format = KXPluginParamHelper::getStringValueInDict(options, "format", o.format);
  // "MP3" is taken as "mp3". "ogg" leaves o.format at "wav", and the refusal is reported only
  // while a page call is running, because there is no KXMethod to tell otherwise.
  std::string lower = vor::asciiLower(format);
  if (lower == "wav" || lower == "aac" || lower == "amr" || lower == "mp3") {
    o.format = lower;
  } else if (KXMethod* call = KXMethod::current()) {
    call->refuseArgument("\"format\" must be wav, aac, amr or mp3, not " + vor::Json(format).dump() + "; \"" +
                         o.format + "\" is used");
  }
  std::string channels = KXPluginParamHelper::getStringValueInDict(options, "channels", "mono");
  // Unlike the format, this comparison minds case: "Stereo" gives one channel.
  o.channels = channels == "stereo" ? 2 : 1;
  return o;
}

void KXAudio::Recorder_record(const vor::Json& params) {
  auto recorderId = KXPluginParamHelper::getStringValue(at(params, 0));
  std::string callbackId = callbackIdOf(at(params, 1));
  // Read before any permission prompt, while KXMethod::current() can still be this call and take
  // the refusal of a wrong format.
  RecordOptions options = readRecordOptions(at(params, 2));

  rt::ClassInfo* cls = recordModule();
  if (!cls) {
    H5VUIUserTip::showFeatureNotFound("record");
    return answerError(callbackId, 1,
                       fill(QXLocalizable::devLocalizedStringForKey("%@ module is not added when packaging, please refer to %@"),
                            "record", kHelpPage));
  }
  // Recordings are kept by id: without one nothing could stop it.
  if (!recorderId) {
    return answerError(callbackId, 1, QXLocalizable::devLocalizedStringForKey("Parameter error"));
  }
  // Each record call gets its own module instance; the one that asks for permission is also the
  // one that records.
  rt::Ref<rt::Object> recorder = cls->allocInstance();
  auto status = ask<rt::Ref<NSString>>(recorder.get(), "getAuthorizationStatus");
  std::string text = status && *status ? (*status)->utf8() : std::string();
  if (text == g_lmr_string_denied) {
    return answerError(callbackId, 2, QXLocalizable::devLocalizedStringForKey("unauthorized"));
  }
  // Only the denied and undecided texts are special; with any other status the recording is
  // started straight away.
  if (text != g_lmr_string_notDetermined) return recordAfterPermission(recorder, *recorderId, callbackId, options);

  // Not decided yet: the recording starts once the user allows it, so the page never
  // gets "unauthorized" and then a path.
  rt::WeakRef<KXAudio> weak(this);
  std::string id = *recorderId;
  // The entry marks the id as waiting, and false means no stop has come. Recorder_stop flips it,
  // because the recording is not in recordings_ yet and could not be found there.
  awaitingPermission_[id] = false;
  // The closure owns the module instance, keeping it alive while the user decides, but holds the
  // plugin only weakly.
  auto decided = [weak, recorder, id, callbackId, options](bool granted) {
    rt::Ref<KXAudio> self = weak.lock();
    if (!self) return;
    bool stopped = false;
    if (auto w = self->awaitingPermission_.find(id); w != self->awaitingPermission_.end()) {
      stopped = w->second;
      // Erased for a refusal as well as a grant, so that a later stop cannot mark a prompt that is
      // already over.
      self->awaitingPermission_.erase(w);
    }
    if (!granted) {
      return self->answerError(callbackId, 2, QXLocalizable::devLocalizedStringForKey("unauthorized"));
    }
    // A start that fails in here answers its own error and files nothing under the id.
    self->recordAfterPermission(recorder, id, callbackId, options);
    // The page stopped it while the prompt was open: it still gets its one answer.
    if (stopped) self->Recorder_stop(vor::Json::array({id}));
  };
  // The module may answer on any thread; the plugin lives on the main one.
  tell(recorder.get(), "requestPermission:", rt::makeBlock([decided](bool granted) {
         vor::RunLoop::main().post([decided, granted] { decided(granted); });
       }));
}

void KXAudio::recordAfterPermission(rt::Ref<rt::Object> recorder, const std::string& recorderId,
                                    const std::string& callbackId, const RecordOptions& options) {
  const std::string& filename = options.filename;
  const double sampleRate = options.sampleRate;
  const std::string& format = options.format;
  const int channels = options.channels;

  // The limit counts recordings of the whole process and is checked before this one has a state.
  // At the limit even a record call for an id already recording is refused, and the old recording
  // goes on.
  if (KXRecordingState::live() >= KXRecordingState::kMaxRecordings) {
    std::fprintf(stderr, "vorland: the recording \"%s\" is not started: %zu run at once, the most there may be\n",
                 recorderId.c_str(), KXRecordingState::kMaxRecordings);
    return answerError(callbackId, 1, fill(QXLocalizable::devLocalizedStringForKey(kTooManyRecordings),
                                           std::to_string(KXRecordingState::kMaxRecordings), std::string()));
  }
  rt::Ref<LMRAppContext> context = appContext();
  auto target = KWPathUtil::absolutePath(filename, "", "Recorder_", format, false, context.get());
  std::string parameterError = QXLocalizable::devLocalizedStringForKey("Parameter error");
  // An unusable or forbidden path is turned away before any state or file exists, so there is
  // nothing to clean up.
  if (!target || !KWPathUtil::allowsWritePath(*target, context.get())) return answerError(callbackId, 1, parameterError);

  Recording r;
  r.format = format;
  r.callbackId = callbackId;
  r.target = *target;
  // The suffix is appended, not exchanged: "Recorder_1.amr" is recorded as "Recorder_1.amr.wav"
  // and "Recorder_1.mp3" as "Recorder_1.mp3.caf". For wav and aac the module writes the target
  // itself, and no conversion follows.
  r.recordingPath = format == "amr" ? *target + ".wav" : format == "mp3" ? *target + ".caf" : *target;
  r.sampleRate = sampleRate;
  r.channels = channels;
  r.recorder = recorder;
  // From here the files are the state's: they go with it unless the page gets the path.
  r.state = std::make_shared<KXRecordingState>();
  r.state->setFiles(r.target, r.recordingPath);
  // Rate and channels are copied into the state because KXStepMp3 receives only the state, never
  // the Recording.
  r.state->sampleRate = sampleRate;
  r.state->channels = channels;

  auto settings = rt::make<NSMutableDictionary>();
  settings->set(AVSampleRateKey, rt::make<NSNumber>(static_cast<float>(sampleRate)));
  settings->set(AVNumberOfChannelsKey, rt::make<NSNumber>(static_cast<long>(channels)));
  if (format == "aac") {
    settings->set(AVFormatIDKey, rt::make<NSNumber>(static_cast<long>(1633772320)));
    settings->set(AVEncoderAudioQualityKey, rt::make<NSNumber>(static_cast<long>(96)));
  } else if (format == "mp3" || format == "amr") {
    // mp3 and amr are recorded first as 16-bit little-endian integer samples, the input of their
    // conversion. A wav recording sets no format key, only rate and channels.
    settings->set(AVFormatIDKey, rt::make<NSNumber>(static_cast<long>(1819304813)));
    settings->set(AVLinearPCMIsBigEndianKey, rt::make<NSNumber>(false));
    settings->set(AVLinearPCMIsFloatKey, rt::make<NSNumber>(false));
    settings->set(AVLinearPCMBitDepthKey, rt::make<NSNumber>(static_cast<long>(16)));
  }

  // The category is changed between deactivating and reactivating the session, so the session is
  // active in its new category before the module is asked to prepare.
  AVAudioSession::sharedInstance().setActive(false);
  setRecordCategoryWithOption(kAllowBluetooth);
  AVAudioSession::sharedInstance().setActive(true);

  rt::Ref<NSError> error;
  auto url = rt::str(vor::URL::fileURLWithPath(r.recordingPath).toString());
  auto created = ask<bool>(recorder.get(), "createWithUrl:settings:error:", url.get(),
                           static_cast<NSDictionary*>(settings.get()), &error);
  // Three things must hold: the module answered, it answered true, and it set no error. An error
  // beside a true answer still counts as a refusal.
  bool started = created && *created && !error;
  if (started) {
    (void)ask<bool>(recorder.get(), "prepareToStart");
    // The result of "prepareToStart" is ignored; "start" alone decides whether the recording runs.
    auto s = ask<bool>(recorder.get(), "start");
    started = s && *s;
  }
  if (!started) {
    if (error) std::fprintf(stderr, "vorland: the recorder refuses: %s\n", error->localizedDescription().c_str());
    // Ended without an answer, which stops the module and lets the files go. The page then gets
    // its one error from the lines below.
    endRecording(std::move(r), false);
    // The sandbox has no room for the recording: the road of a failed write, not of a
    // wrong parameter.
    if (error && error->code() == NSFileWriteOutOfSpaceError) {
      return answerError(callbackId, -5,
                         QXLocalizable::devLocalizedStringForKey("File input or output error") + ": " +
                             error->localizedDescription());
    }
    return answerError(callbackId, 1, parameterError);
  }

  // A recording already under this id is ended only now that the new one runs; a failed start has
  // returned above and leaves the old one in the table. It is moved out and erased before it ends,
  // so the table never holds a recording that is being ended.
  if (auto old = recordings_.find(recorderId); old != recordings_.end()) {
    Recording replaced = std::move(old->second);
    recordings_.erase(old);
    endRecording(std::move(replaced), false);
  }
  if (format == "mp3") {
    // The conversion follows the recording a step at a time, on the main loop's clock.
    std::weak_ptr<KXRecordingState> weak = r.state;
    // A repeating timer that owned the state would keep it, and with it the recording's files,
    // from ever being released. Held weakly, a tick after the state is gone does nothing.
    r.mp3Timer = vor::RunLoop::main().timer(kMp3StepInterval, true, [weak] {
      if (auto state = weak.lock()) KXStepMp3(state);
    });
  }
  recordings_[recorderId] = std::move(r);
}

// Callers move the recording out of the table first, since it is consumed here. The timer is
// cancelled, the module is told to stop, and `closed` takes over once the file is complete: a last
// step for mp3, a queued job for amr, an immediate answer for wav and aac.
void KXAudio::endRecording(Recording r, bool answer) {
  if (r.mp3Timer) vor::RunLoop::main().cancel(r.mp3Timer);
  // What the completions carry: never the module object, which stays on this thread.
  std::shared_ptr<KXRecordingState> state = std::move(r.state);
  rt::WeakRef<KXAudio> weak(answer ? this : nullptr);
  std::string callbackId = r.callbackId;
  // Answers on the main thread; the files stay only when the path reaches the page.
  auto reply = [weak, state, callbackId](std::optional<std::string> error) {
    // The answer is always posted, even when the caller is on the main thread already, so the page
    // never hears it from inside its own stop call.
    vor::RunLoop::main().post([weak, state, callbackId, error] {
      rt::Ref<KXAudio> self = weak.lock();
      if (!self) return;
      if (error) {
        return self->answerError(callbackId, -5,
                                 QXLocalizable::devLocalizedStringForKey("File input or output error") + ": " + *error);
      }
      // Set only once the plugin is known to be alive. If it has gone, or an error is answered,
      // the flag stays unset and the files go with the state.
      state->delivered = true;
      self->answerPath(callbackId, state->target);
    });
  };
  const std::string format = r.format;
  auto closed = [state, format, answer, reply](bool whole) {
    // Both flags are set before the last conversion step, which sees only the state and has no
    // other way to learn that no more samples will come and whether the file is whole.
    state->whole = whole;
    state->ended = true;
    // Unanswered, the files go with the state: nothing is converted for no one (at the
    // end of a run that work would outlast it).
    if (!answer) return state->finish(std::nullopt);
    if (format == "mp3") {
      // Registered ahead of the step, because that step may be the one that finishes the
      // conversion.
      state->whenFinished(reply);
      return KXStepMp3(state);
    }
    if (!whole) {
      // Gone before the page hears of it, not when the last holder of the state lets go.
      state->removeRecordingFile();
      state->removeTarget();
      return reply("the recording could not be written whole");
    }
    // For wav and aac the target is the recorded file, so it can be answered as it stands.
    if (format != "amr") return reply(std::nullopt);
    // The encoding runs on the queue, not on the thread that reported the closed file. The job
    // owns the state, so both paths stay valid until it ends.
    bool taken = conversionQueue().tryAsync([state, reply] {
      bool ok = VoiceConverter::wavToAmr(state->recordingPath, state->target);
      state->removeRecordingFile();
      // The place is given up before the reply, so a recording the page starts on hearing the
      // answer does not find this job still in its way.
      vor::BoundedQueue::freePlace();
      reply(ok ? std::nullopt : std::optional<std::string>("the recording could not be converted to AMR"));
    });
    if (!taken) {
      // A refused job never runs, so its cleanup is done here, and the queue's own reason becomes
      // the error text.
      state->removeRecordingFile();
      state->removeTarget();
      reply(conversionQueue().refusal());
    }
  };
  rt::Object* module = r.recorder.get();
  // The completion form is preferred because it reports whether the file was written whole; the
  // plain "stop" has no such report, and the file is taken as whole.
  if (module && rt::respondsTo(module, rt::sel("stopWithCompletion:"))) {
    tell(module, "stopWithCompletion:", rt::makeBlock([closed](bool whole) { closed(whole); }));
  } else {
    // A module without it has closed the file when `stop` returns.
    if (module) tell(module, "stop");
    closed(true);
  }
}

// --- pause and stop ---------------------------------------------------------------------

void KXAudio::Recorder_pause(const vor::Json& params) {
  // The recording stays in the table and its MP3 timer keeps ticking, so a stop after a pause goes
  // the usual way.
  auto id = KXPluginParamHelper::getStringValue(at(params, 0));
  if (!id) return;
  auto it = recordings_.find(*id);
  if (it != recordings_.end()) tell(it->second.recorder.get(), "pause");
}

// The recording leaves the table at once: a second stop finds nothing to end, and one
// recording has one conversion and one answer.
void KXAudio::Recorder_stop(const vor::Json& params) {
  auto id = KXPluginParamHelper::getStringValue(at(params, 0));
  if (!id) return;
  auto it = recordings_.find(*id);
  if (it == recordings_.end()) {
    // With the prompt still open there is nothing to end yet; the mark makes the permission
    // callback stop the recording right after its start.
    if (auto w = awaitingPermission_.find(*id); w != awaitingPermission_.end()) w->second = true;
  } else {
    Recording r = std::move(it->second);
    recordings_.erase(it);
    endRecording(std::move(r), true);
  }
  // Reached for an unknown id too; only a call without an id returns before it.
  setPlaybackCategory();
}

// --- session and teardown -------------------------------------------------------------

void KXAudio::setRecordCategory() {
  // Sent to the class, not to an instance, so it works with no recording running. The null error
  // pointer means a refused category goes unreported.
  rt::ClassInfo* cls = recordModule();
  if (!cls || !rt::respondsTo(cls, rt::sel("setCategory:withError:"))) return;
  (void)ask<bool>(cls, "setCategory:withError:", 1L, static_cast<rt::Ref<NSError>*>(nullptr));
}

void KXAudio::setRecordCategoryWithOption(unsigned long options) {
  // Used just before a recording starts. A module lacking this longer selector is left alone, and
  // no attempt is made with the shorter one.
  rt::ClassInfo* cls = recordModule();
  if (!cls || !rt::respondsTo(cls, rt::sel("setCategory:withOptions:withError:"))) return;
  (void)ask<bool>(cls, "setCategory:withOptions:withError:", 1L, options, static_cast<rt::Ref<NSError>*>(nullptr));
}

void KXAudio::closeRecorder() {
  std::map<std::string, Recording> recordings;
  // The table is emptied before any recording is ended, so nothing reached from endRecording can
  // find or change an entry of the map being walked.
  recordings.swap(recordings_);
  for (auto& [id, r] : recordings) endRecording(std::move(r), false);
}

// The pointer is into the table and holds only until that recording is stopped, replaced or
// closed.
const KXAudio::Recording* KXAudio::recordingForTesting(const std::string& recorderId) const {
  auto it = recordings_.find(recorderId);
  return it == recordings_.end() ? nullptr : &it->second;
}
