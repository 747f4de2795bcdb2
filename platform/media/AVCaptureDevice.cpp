/*
 * Keeps one process-wide authorization state that ignores the media type it is asked about. A
 * request settles the status through the responder or joins the queue behind an open prompt, and
 * answering that prompt empties the queue. Completions are posted to the main loop, so they do not
 * run inside the caller's stack or under the lock.
 */
#include "platform/media/AVCaptureDevice.h"

#include <mutex>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace {

struct State {
  std::mutex m;
  int64_t status = AVAuthorizationStatusNotDetermined;
  bool responds = true;
  bool promptOpen = false;
  AVCaptureDevice::PromptResponder responder;
  std::vector<std::function<void(bool)>> waiting;
};

State& state() {
  // Never deleted, so calls made during static destruction still find it.
  static State* s = new State();
  return *s;
}

void deliver(std::function<void(bool)> done, bool granted) {
  vor::RunLoop::main().post([done = std::move(done), granted] { done(granted); });
}

}  // namespace

AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(const std::string&) {
  std::lock_guard g(state().m);
  // The enum has a fixed 64-bit underlying type, so a raw value such as 7 survives the cast.
  return static_cast<AVAuthorizationStatus>(state().status);
}

void AVCaptureDevice::requestAccessForMediaType(const std::string&, std::function<void(bool)> done) {
  State& s = state();
  std::unique_lock g(s.m);
  if (s.status == AVAuthorizationStatusNotDetermined && !s.promptOpen) {
    PromptResponder responder = s.responder;
    // The responder runs unlocked because it may call back into this class, and the mutex is not
    // recursive. Without a responder the answer is "allow".
    g.unlock();
    std::optional<bool> answer = responder ? responder() : std::optional<bool>(true);
    g.lock();
    if (answer) {
      s.status = *answer ? AVAuthorizationStatusAuthorized : AVAuthorizationStatusDenied;
    } else {
      s.promptOpen = true;
    }
  }
  if (s.status == AVAuthorizationStatusNotDetermined) {
    s.waiting.push_back(std::move(done));
    return;
  }
  // Any other decided status, Restricted or an undefined raw value included, reports false.
  bool granted = s.status == AVAuthorizationStatusAuthorized;
  g.unlock();
  deliver(std::move(done), granted);
}

bool AVCaptureDevice::respondsToAuthorizationStatus() {
  std::lock_guard g(state().m);
  return state().responds;
}

void AVCaptureDevice::setPromptResponder(PromptResponder responder) {
  std::lock_guard g(state().m);
  state().responder = std::move(responder);
}

void AVCaptureDevice::setAuthorizationStatus(int64_t status) {
  std::lock_guard g(state().m);
  state().status = status;
  state().promptOpen = false;
}

void AVCaptureDevice::setRespondsToAuthorizationStatus(bool responds) {
  std::lock_guard g(state().m);
  state().responds = responds;
}

bool AVCaptureDevice::promptOpen() {
  std::lock_guard g(state().m);
  return state().promptOpen;
}

bool AVCaptureDevice::userAnswersPrompt(bool granted) {
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard g(state().m);
    if (!state().promptOpen) return false;
    state().promptOpen = false;
    state().status = granted ? AVAuthorizationStatusAuthorized : AVAuthorizationStatusDenied;
    // Taken out under the lock, so a completion is delivered once.
    waiting.swap(state().waiting);
  }
  for (auto& done : waiting) deliver(std::move(done), granted);
  return true;
}

void AVCaptureDevice::resetForTesting() {
  std::lock_guard g(state().m);
  state().status = AVAuthorizationStatusNotDetermined;
  state().responds = true;
  state().promptOpen = false;
  state().responder = nullptr;
  state().waiting.clear();
}
