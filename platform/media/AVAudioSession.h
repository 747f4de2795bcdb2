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

  // Back to a fresh device: playback-less "SoloAmbient", inactive, undetermined, prompt
  // answered "allow".
  void resetForTesting();

 private:
  AVAudioSession();
  struct State;
  State* s_;
};
