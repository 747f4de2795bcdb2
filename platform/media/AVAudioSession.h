// The shared audio session: its category with options, whether it is active, and the
// microphone's record permission with its prompt.
//
// The category is a text ("AVAudioSessionCategoryPlayback", ...) and its options a
// mask; both are only kept here (nothing plays differently by them), so tests and the
// recorder read back what was asked. The record permission starts "undetermined"; a
// request then asks the prompt responder (the simulated user, set by the device
// profile), which answers at once or leaves the prompt open until
// `userAnswersRecordPermission`. Request callbacks run on the main loop.
//
// Threads: any; the session locks itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

inline constexpr char AVAudioSessionCategoryAmbient[] = "AVAudioSessionCategoryAmbient";
inline constexpr char AVAudioSessionCategorySoloAmbient[] = "AVAudioSessionCategorySoloAmbient";
inline constexpr char AVAudioSessionCategoryPlayback[] = "AVAudioSessionCategoryPlayback";
inline constexpr char AVAudioSessionCategoryRecord[] = "AVAudioSessionCategoryRecord";
inline constexpr char AVAudioSessionCategoryPlayAndRecord[] = "AVAudioSessionCategoryPlayAndRecord";

enum AVAudioSessionCategoryOptions : uint64_t {
  AVAudioSessionCategoryOptionMixWithOthers = 0x1,
  AVAudioSessionCategoryOptionDuckOthers = 0x2,
  AVAudioSessionCategoryOptionAllowBluetooth = 0x4,
  AVAudioSessionCategoryOptionDefaultToSpeaker = 0x8,
};

enum class AVAudioSessionRecordPermission { Undetermined, Denied, Granted };

class AVAudioSession {
 public:
  static AVAudioSession& sharedInstance();

  bool setActive(bool active);
  bool isActive() const;
  bool setCategory(const std::string& category, uint64_t options = 0);
  std::string category() const;
  uint64_t categoryOptions() const;

  AVAudioSessionRecordPermission recordPermission() const;
  // `done(granted)` runs on the main loop: at once when already decided, else when the
  // prompt is answered.
  void requestRecordPermission(std::function<void(bool)> done);
  // The simulated user: answers a new prompt (true/false), or nothing to leave it open.
  using PromptResponder = std::function<std::optional<bool>()>;
  void setPromptResponder(PromptResponder responder);
  void setRecordPermission(AVAudioSessionRecordPermission permission);
  bool promptOpen() const;
  // Answers the open prompt; false when none is open.
  bool userAnswersRecordPermission(bool granted);

  // The output override set through AudioSessionSetProperty.
  uint32_t routeOverride() const;
  void setRouteOverride(uint32_t value);

  // Back to a fresh device: no route override, playback-less "SoloAmbient", inactive, undetermined, prompt
  // answered "allow".
  void resetForTesting();

 private:
  AVAudioSession();
  struct State;
  State* s_;
};

// The session's notifications (default centre), posted by the simulated world from any
// thread; userInfo {"AVAudioSessionInterruptionTypeKey": 1 began | 0 ended} and
// {"AVAudioSessionRouteChangeReasonKey": 2 the old device went away | ...}.
inline constexpr char AVAudioSessionInterruptionNotification[] = "AVAudioSessionInterruptionNotification";
inline constexpr char AVAudioSessionInterruptionTypeKey[] = "AVAudioSessionInterruptionTypeKey";
inline constexpr char AVAudioSessionRouteChangeNotification[] = "AVAudioSessionRouteChangeNotification";
inline constexpr char AVAudioSessionRouteChangeReasonKey[] = "AVAudioSessionRouteChangeReasonKey";

// The audio-route override property: 0 (the category's own output) or the loudspeaker.
enum : uint32_t {
  kAudioSessionProperty_OverrideAudioRoute = 0x6f767264,  // 'ovrd'
  kAudioSessionOverrideAudioRoute_None = 0,
  kAudioSessionOverrideAudioRoute_Speaker = 0x73706b72,  // 'spkr'
};
// Sets a session property (only the route override is known: a 4-byte value); 0 on
// success, else the platform's "bad property" code.
int32_t AudioSessionSetProperty(uint32_t property, uint32_t size, const void* data);
