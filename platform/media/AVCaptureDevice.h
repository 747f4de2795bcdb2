// Capture authorization: whether the application may use the camera (and, by the same
// rules, any capture media type), and the prompt that asks the user.
//
// The status starts "not determined". A request then asks the prompt responder (the
// simulated user, set by the device profile), which answers at once or leaves the
// prompt open until `userAnswersPrompt`. Tests may set any raw status value, also one
// the platform does not define, and may take the status query away (an older system
// that has none).
//
// Threads: any; the state is locked. Request completions run on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

inline constexpr char AVMediaTypeVideo[] = "vide";
inline constexpr char AVMediaTypeAudio[] = "soun";

enum AVAuthorizationStatus : int64_t {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
};

class AVCaptureDevice {
 public:
  static AVAuthorizationStatus authorizationStatusForMediaType(const std::string& mediaType);
  // `done(granted)` on the main loop: at once when already decided, else when the
  // prompt is answered.
  static void requestAccessForMediaType(const std::string& mediaType, std::function<void(bool)> done);
  // Whether the system offers the status query at all.
  static bool respondsToAuthorizationStatus();

  // --- the simulated device ----------------------------------------------------------
  using PromptResponder = std::function<std::optional<bool>()>;
  static void setPromptResponder(PromptResponder responder);
  static void setAuthorizationStatus(int64_t status);
  static void setRespondsToAuthorizationStatus(bool responds);
  static bool promptOpen();
  // Answers the open prompt; false when none is open.
  static bool userAnswersPrompt(bool granted);
  // Not determined, the prompt answered "allow", the status query offered.
  static void resetForTesting();
};
