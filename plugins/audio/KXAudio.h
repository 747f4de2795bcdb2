// The audio feature: one plugin whose three entry actions carry a sub-action name and
// its parameter array:
//   RecorderExecMethod: [name, params]   "record" [recorder id, callback id, options],
//                                         "pause" [recorder id], "stop" [recorder id]
//   AudioExecMethod: [name, params]      the player's sub-actions: "addEventListener"
//                                         [player id, event, callback id],
//                                         "removeEventListener" [player id, event],
//                                         "setSessionCategory" [player id, kind],
//                                         "setRoute" [player id, route],
//                                         "play" [player id, callback id], "pause",
//                                         "resume", "stop", "close" [player id],
//                                         "seekTo" [player id, seconds], "playbackRate"
//                                         [player id, rate], "setStyles" [player id,
//                                         styles]
//   AudioSyncExecMethod: [name, params]  "CreatePlayer" [player id, options or null]:
//                                         always the text "null"; "getDuration",
//                                         "getPosition", "getBuffered", "getPaused",
//                                         "getVolume", "getStyles" [player id, name?]:
//                                         the core's typed values; others: no value
// A parameter array that is missing, not an array or short reads as nulls.
//
// Recording goes through the recorder module found by name ("KXRecord", following
// QXYonRecordProtocol) at each record call. Options {"filename": page path (default
// "_doc/"), "samplerate": number or numeric text (8000), "format": "wav" | "aac" |
// "amr" | "mp3" (any case; anything else "wav"), "channels": "stereo" for two}; the file
// is named "Recorder_<n>.<format>" when the page names a folder. Answers, on the record
// call's callback id: at the stop, status 1 with the file's page path; errors status 2
// {code, message}: 1 the module is absent (with a tip to the user), 1 "Parameter
// error" (a path outside the writable roots, the module refusing the settings or not
// starting), 1 "Too many recordings: ..." (KXRecordingState::kMaxRecordings run in the
// process), 2 "unauthorized" (microphone refused; while the user has not decided,
// recording waits for the answer), -5 "File input or output error: ..." when the
// sandbox has no room to start (its disk budget), when the recording could not be
// written whole (a full disk, the budget) or the conversion failed (no path then, and
// no file left). Every file goes through the sandbox's door (SandboxWriter.h). A pause or
// stop of an unknown id answers nothing; a stop takes the recording out of the table at
// once, so a second stop is one of an unknown id. A record call for an id that is still
// recording ends that recording first, unanswered. A stop while the permission prompt
// is open ends the recording as soon as it starts. A recording whose path never reaches
// the page (an error, a replaced or abandoned recording, the plugin gone, the program
// ending) leaves no file behind.
//
// MP3 is encoded (LAME) while recording goes on, from the module's ".caf" beside the
// target, a step every 50 ms of the main loop's clock on a queue of its own; each
// recording has its own conversion and finished state, and the stop answers once that
// conversion wrote its last byte. AMR is encoded (opencore-amr) at the stop from the
// module's ".wav", resampled to 8000 Hz mono first when needed. The intermediate file is
// removed before the answer. The module's file is written off the main thread; the
// plugin stops it with `stopWithCompletion:` and answers once the file is closed.
//
// Players (KXAudio+Player.cpp): each page player id owns a KXPlayerContext with an
// AVPlayer. With LMRAppContext::kMaxAudioPlayers audio players open in the application,
// "CreatePlayer" of a new id makes none (still answering "null") and the system log says
// "the audio player "<id>" is not made: ..."; an id that names a player already reuses
// its place. Events go to the listener of their name, kept: "canplay", "play", "pause",
// "stop", "ended" (payload: the end answer's text), "waiting", "seeking", "seeked",
// "error" ({code, message}: -3 no item, -4 no file, -5 no path / broken or unsupported
// data / AMR conversion failed, -6 network, -99 other), "next", "prev". An event equal
// to the previous one the same player sent is dropped (error events never are). Live
// streams have duration 0 for pages.
// The session (KXAudio+Session.cpp): kinds "playback", "ambient", "soloambient",
// "playandrecord" (the recorder module's category); the route override (1: none,
// any other number: the loudspeaker); an interruption that begins, or the output
// device going away, pauses every player.
//
// Only "play" answers: its callback gets -99 (no player), the stored load error, the
// item's failure, and status 1 with 0 at every end (the latest play call's callback).
// Rates outside 1/32..32 are ignored. With "backgroundControl" a player publishes the
// now-playing record and takes the remote commands (KXPlayerContext.h).
//
// Threads: player observations and session notifications are handled on the main run
// loop; "CreatePlayer" arrives on the page thread and is carried to the main thread
// (it answers "null" at once); the getters run on the main thread and the page thread
// waits for them; the player table and the listener tables are locked for the AMR
// conversion's failure path, which answers from its queue.
//
// Recorder threads: actions and answers on the main thread; the module's completion, the
// conversions and the answers' files on other threads, sharing only their recording's
// own state (never the plugin), so a plugin that goes during a conversion leaves nothing
// dangling: the conversion finishes unanswered and its files go.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/KXPlugin.h"
#include "runtime/Json.h"

namespace vor {
class BoundedQueue;
}

// What a recording's conversion shares with the main thread.
struct KXRecordingState;
class AVPlayerItem;
class KXPlayerContext;

// A playback rate the player takes: finite, from 1/32 to 32 (the platform's time-pitch
// range); nothing for another.
std::optional<double> acceptedRate(double rate);

class KXAudio : public KXPlugin {
  RT_DECLARE(KXAudio)

  KXAudio();
  ~KXAudio() override;

  // Media work a page starts, each kind in a bounded queue of the process (see
  // vor::BoundedQueue): an ".amr" player source decoded to WAV (a refusal is the
  // player's error -5 with the queue's reason), a now-playing cover decoded (refused:
  // no artwork, said in the system log), a recording converted to AMR at its stop (held
  // as long as its recording's place, so never refused).
  static constexpr size_t kMaxQueuedJobs = 16;
  static vor::BoundedQueue& sourceQueue();
  static vor::BoundedQueue& coverQueue();
  static vor::BoundedQueue& conversionQueue();

  // --- entry actions -------------------------------------------------------------------
  void RecorderExecMethod(KXMethod* method);
  void AudioExecMethod(KXMethod* method);
  rt::Ref<rt::Object> AudioSyncExecMethod(KXMethod* method);
  // Whether the sub-action exists (it was then called).
  bool execRecorder(const std::string& name, const vor::Json& params);
  bool execPlayer(const std::string& name, const vor::Json& params);

  // --- recorder sub-actions ----------------------------------------------------------
  void Recorder_record(const vor::Json& params);
  void Recorder_pause(const vor::Json& params);
  void Recorder_stop(const vor::Json& params);

  // The session into the module's play-and-record category (nothing without a module).
  void setRecordCategory();
  void setRecordCategoryWithOption(unsigned long options);
  // Stops every recording without converting or answering, and forgets them.
  void closeRecorder();

  // --- players ---------------------------------------------------------------------------
  rt::Ref<rt::Object> Player_Sync_CreatePlayer(const vor::Json& params);
  void Player_addEventListener(const vor::Json& params);
  void Player_removeEventListener(const vor::Json& params);
  void Player_setSessionCategory(const vor::Json& params);
  void Player_setRoute(const vor::Json& params);
  void Player_play(const vor::Json& params);
  void Player_pause(const vor::Json& params);
  void Player_resume(const vor::Json& params);
  void Player_stop(const vor::Json& params);
  void Player_close(const vor::Json& params);
  void Player_seekTo(const vor::Json& params);
  void Player_playbackRate(const vor::Json& params);
  void Player_setStyles(const vor::Json& params);
  // The getters: on the main thread, whichever thread asks (the page's, for synchronous
  // calls).
  rt::Ref<rt::Object> Player_Sync_getDuration(const vor::Json& params);
  rt::Ref<rt::Object> Player_Sync_getPosition(const vor::Json& params);
  rt::Ref<rt::Object> Player_Sync_getBuffered(const vor::Json& params);
  rt::Ref<rt::Object> Player_Sync_getPaused(const vor::Json& params);
  rt::Ref<rt::Object> Player_Sync_getVolume(const vor::Json& params);
  rt::Ref<rt::Object> Player_Sync_getStyles(const vor::Json& params);
  // "Player_Sync_<name>:"; nothing when there is no such getter.
  std::optional<rt::Ref<rt::Object>> execPlayerSync(const std::string& name, const vor::Json& params);

  void getPlayURLWithPlayerContext(rt::Ref<KXPlayerContext> context,
                                   std::function<void(std::optional<std::string> url)> handle);
  void player(KXPlayerContext* context, float seconds, bool onEvent);
  void sendEventListener(const std::string& event, const std::string& message, KXPlayerContext* context);
  // Sends the error event (any thread); with `holdForListener`, an error no listener
  // hears yet is held for the first "error" listener the page adds. `why`, when given,
  // follows the code's text in the event's message.
  void sendErrorEventListenerWithCode(int code, KXPlayerContext* context, bool holdForListener = false,
                                      const std::string& why = {});
  // "_pausePlayer:": wish cleared, paused, "pause".
  void pausePlayer(KXPlayerContext* context);
  // Pauses and forgets every player.
  void closePlayer();
  // The base address of the page that made the players (local covers resolve against it).
  const std::string& pageBaseURL() const { return baseURL_; }
  // Item observation (key paths and the end notification), for KXPlayerContext.
  void observeItem(KXPlayerContext* context, AVPlayerItem* item);
  void unobserveItem(AVPlayerItem* item);

  // --- session ---------------------------------------------------------------------------
  void setAudioCategory();
  void listenerInterruption();
  void removeListenerInterruption();

  // --- for tests -------------------------------------------------------------------------
  rt::Ref<KXPlayerContext> playerForTesting(const std::string& playerId) const;
  size_t playerCountForTesting() const;
  const std::string& catTypeForTesting() const { return catType_; }
  struct Recording {
    std::string format;
    std::string callbackId;
    std::string target;
    std::string recordingPath;
    double sampleRate = 0;
    int channels = 0;
    rt::Ref<rt::Object> recorder;
    std::shared_ptr<KXRecordingState> state;
    uint64_t mp3Timer = 0;
  };
  const Recording* recordingForTesting(const std::string& recorderId) const;
  size_t recordingCountForTesting() const { return recordings_.size(); }

 private:
  // A record call's options, read while the call runs (its wrong values are said then;
  // the permission prompt may come between).
  struct RecordOptions {
    std::string filename = "_doc/";
    double sampleRate = 8000;
    std::string format = "wav";
    int channels = 1;
  };
  static RecordOptions readRecordOptions(const vor::Json* options);
  void recordAfterPermission(rt::Ref<rt::Object> recorder, const std::string& recorderId,
                             const std::string& callbackId, const RecordOptions& options);
  void answerPath(const std::string& callbackId, const std::string& target);
  void answerError(const std::string& callbackId, int code, const std::string& message);
  // Stops the module and finishes the recording: with `answer`, the path (or -5) on its
  // callback once its file is complete; without, its files are removed once closed.
  void endRecording(Recording recording, bool answer);

  std::map<std::string, Recording> recordings_;
  // Recordings waiting for the permission prompt, by id: true once a stop came for
  // one, which then ends as soon as it starts.
  std::map<std::string, bool> awaitingPermission_;

  void createPlayer(const std::string& playerId, const vor::Json& options, const std::string& baseURL);
  // Resolves the context's source and makes it the player's item; at creation the
  // player starts when it should, after a source change only the observation starts it.
  void loadSource(rt::Ref<KXPlayerContext> context, bool created);
  void changeSource(KXPlayerContext* context, const std::string& src, const vor::Json& styles);
  void itemChanged(AVPlayerItem* item, const std::string& keyPath, const vor::Json& value);
  void playbackFinished(AVPlayerItem* item);
  rt::Ref<KXPlayerContext> contextOfItem(AVPlayerItem* item) const;
  rt::Ref<KXPlayerContext> contextOf(const vor::Json* playerId) const;
  void pauseAll();
  void unobserveEnd(AVPlayerItem* item);

  // Guards the player table and the contexts' listener tables and load errors.
  mutable std::mutex playersMutex_;
  std::map<std::string, rt::Ref<KXPlayerContext>> m_pPlayerDic;
  bool isListenerInterruption_ = false;
  bool isReadyToPlay_ = false;
  std::string catType_;
  std::string baseURL_;
  std::map<AVPlayerItem*, uint64_t> endTokens_;
  uint64_t sessionObserver_[2] = {0, 0};
};
