// The window manager's animations and the delegates that hear their end.
//
// A delegate is told through `LMRCoreAnimationDelegate` only while it is tracked: the
// window manager tracks it when an animation starts and `unTrackDelegate` (called by a
// delegate that goes away) stops every later call, so an animation that outlives its
// delegate ends without reaching it. Delegates are held weakly.
//
// Animations run on the main run loop's clock (UIView block animations): their ends come
// on the main thread after the animation's duration, which tests advance.
//
// Threads: the tracker is locked; delegates are called on the main thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

// `context` is what the animation's starter gave (a callback id, or null).
class LMRCoreAnimationDelegate {
 public:
  virtual ~LMRCoreAnimationDelegate() = default;
  // "animationDidEnd:finished:context:".
  virtual void animationDidEnd(rt::Object* animation, bool finished, const vor::Json& context) = 0;
  // "webViewAnimationDidEnd:viewUUID:finished:context:" (web view animations of groups).
  virtual void webViewAnimationDidEnd(const std::optional<std::string>& webviewId,
                                      const std::optional<std::string>& viewUUID, bool finished,
                                      const vor::Json& context) = 0;
};

class LMRCoreAnimation : public rt::Object {
  RT_DECLARE(LMRCoreAnimation)

  LMRCoreAnimation() = default;
  static rt::Ref<LMRCoreAnimation> Instance();

  // `delegate` must be an rt::Object that implements LMRCoreAnimationDelegate.
  void trackDelegate(rt::Object* delegate);
  void unTrackDelegate(const rt::Object* delegate);
  bool isTracked(const rt::Object* delegate) const;
  // The tracked delegate still alive behind `delegate`, else null.
  rt::Ref<rt::Object> trackedDelegate(const rt::WeakRef<rt::Object>& delegate) const;

 private:
  mutable std::mutex mutex_;
  std::vector<rt::WeakRef<rt::Object>> delegates_;
};
