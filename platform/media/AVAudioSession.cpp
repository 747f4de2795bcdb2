/*
 * Keeps the audio session's settings in memory and plays the part of the microphone prompt; the
 * setters only record values. A permission request is answered from the stored permission or by
 * the responder, or waits while the prompt is open until the user's answer is given. Callbacks are
 * posted to the main loop, and neither they nor the responder run under the lock.
 */
#include "platform/media/AVAudioSession.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/RunLoop.h"

struct AVAudioSession::State {
  // Guards all the fields below.
  mutable std::mutex m;
  std::string category = AVAudioSessionCategorySoloAmbient;
  uint64_t options = 0;
  uint32_t routeOverride = 0;
  bool active = false;
  AVAudioSessionRecordPermission permission = AVAudioSessionRecordPermission::Undetermined;
  PromptResponder responder;
  // True while a responder has left the question open; further requests then wait without asking
  // again.
  bool promptOpen = false;
  std::vector<std::function<void(bool)>> waiting;
};

AVAudioSession::AVAudioSession() : s_(new State()) {}

AVAudioSession& AVAudioSession::sharedInstance() {
  // Never deleted, so it can still be used while other static objects are destroyed at exit.
  static AVAudioSession* session = new AVAudioSession();
  return *session;
}

bool AVAudioSession::setActive(bool active) {
  std::lock_guard g(s_->m);
  s_->active = active;
  return true;
}

bool AVAudioSession::isActive() const {
  std::lock_guard g(s_->m);
  return s_->active;
}

bool AVAudioSession::setCategory(const std::string& category, uint64_t options) {
  std::lock_guard g(s_->m);
  s_->category = category;
  s_->options = options;
  return true;
}

std::string AVAudioSession::category() const {
  std::lock_guard g(s_->m);
  return s_->category;
}

uint64_t AVAudioSession::categoryOptions() const {
  std::lock_guard g(s_->m);
  return s_->options;
}

AVAudioSessionRecordPermission AVAudioSession::recordPermission() const {
  std::lock_guard g(s_->m);
  return s_->permission;
}

void AVAudioSession::requestRecordPermission(std::function<void(bool)> done) {
  std::unique_lock g(s_->m);
  if (s_->permission == AVAudioSessionRecordPermission::Undetermined && !s_->promptOpen) {
    // Copied and called without the lock, since a responder that calls back into the session would
    // otherwise deadlock.
    PromptResponder responder = s_->responder;
    g.unlock();
    // Without a responder the permission is granted; a responder that returns no value leaves the
    // prompt open.
    std::optional<bool> answer = responder ? responder() : std::optional<bool>(true);
    g.lock();
    if (answer) {
      s_->permission = *answer ? AVAudioSessionRecordPermission::Granted : AVAudioSessionRecordPermission::Denied;
    } else {
      s_->promptOpen = true;
    }
  }
  // Reached both by the request that opened the prompt and by those that found it open.
  if (s_->permission == AVAudioSessionRecordPermission::Undetermined) {
    s_->waiting.push_back(std::move(done));
    return;
  }
  bool granted = s_->permission == AVAudioSessionRecordPermission::Granted;
  g.unlock();
  // Posted even when the answer is known, so `done` does not run inside the request.
  vor::RunLoop::main().post([done = std::move(done), granted] { done(granted); });
}

void AVAudioSession::setPromptResponder(PromptResponder responder) {
  std::lock_guard g(s_->m);
  s_->responder = std::move(responder);
}

void AVAudioSession::setRecordPermission(AVAudioSessionRecordPermission permission) {
  std::lock_guard g(s_->m);
  s_->permission = permission;
  s_->promptOpen = false;
}

bool AVAudioSession::promptOpen() const {
  std::lock_guard g(s_->m);
  return s_->promptOpen;
}

// Returns false and changes nothing when no prompt is open.
bool AVAudioSession::userAnswersRecordPermission(bool granted) {
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard g(s_->m);
    if (!s_->promptOpen) return false;
    s_->promptOpen = false;
    s_->permission = granted ? AVAudioSessionRecordPermission::Granted : AVAudioSessionRecordPermission::Denied;
    // Taken out under the lock, so each callback is posted once, in the order of the requests.
    waiting.swap(s_->waiting);
  }
  for (auto& done : waiting) {
    vor::RunLoop::main().post([done = std::move(done), granted] { done(granted); });
  }
  return true;
}

void AVAudioSession::resetForTesting() {
  std::lock_guard g(s_->m);
  s_->category = AVAudioSessionCategorySoloAmbient;
  s_->options = 0;
  s_->routeOverride = 0;
  s_->active = false;
  s_->permission = AVAudioSessionRecordPermission::Undetermined;
  s_->responder = nullptr;
  s_->promptOpen = false;
  // Waiting callbacks are dropped without being called.
  s_->waiting.clear();
}

uint32_t AVAudioSession::routeOverride() const {
  std::lock_guard g(s_->m);
  return s_->routeOverride;
}

void AVAudioSession::setRouteOverride(uint32_t value) {
  std::lock_guard g(s_->m);
  s_->routeOverride = value;
}

int32_t AudioSessionSetProperty(uint32_t property, uint32_t size, const void* data) {
  if (property != kAudioSessionProperty_OverrideAudioRoute || size != 4 || !data) return 0x21707470;  // '!ptp'
  uint32_t value;
  // Copied bytewise, as `data` need not be aligned for a 32-bit read.
  std::memcpy(&value, data, 4);
  AVAudioSession::sharedInstance().setRouteOverride(value);
  return 0;
}
