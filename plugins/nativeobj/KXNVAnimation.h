// Two-view transitions of native views, run by the platform's view animation on the main
// run loop's clock, and undone on request.
//
// Types: 0 pop-in (the top view comes in from the right over the bottom view), 1 pop-out
// (the top view leaves to the right and the bottom view comes back), 2 slide the bottom
// view in from the right, 3 slide it out to the right. Pops darken the bottom view with
// a black mask for as long as they run; the mask is taken away when the transition ends
// or is cleared.
//
// Durations are clamped to 0..kMaxDuration (NaN: the default); the slide in runs
// 0.08 s shorter than asked, never below 0.
//
// Threads: main thread only (views are main-thread objects).
#pragma once

#include <functional>

#include "platform/ui/UIView.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXNVAnimationOptions : public rt::Object {
  RT_DECLARE(KXNVAnimationOptions)

  static constexpr int64_t kPopIn = 0;
  static constexpr int64_t kPopOut = 1;
  static constexpr int64_t kSlideInRight = 2;
  static constexpr int64_t kSlideOutRight = 3;
  static constexpr double kDefaultDuration = 0.3;
  static constexpr double kMaxDuration = 60;

  // `optionsWithJSON:`: {"type": "pop-out" | "slide_in_right" | "slide_out_right" (any
  // letter case; anything else pop-in), "duration": milliseconds (default 300)}.
  static rt::Ref<KXNVAnimationOptions> optionsWithJSON(const vor::Json* value);

  int64_t type = kPopIn;
  double duration = kDefaultDuration;  // seconds
};

class KXNVAnimation : public rt::Object {
  RT_DECLARE(KXNVAnimation)

  using Completion = std::function<void(KXNVAnimation*)>;

  KXNVAnimation() = default;
  ~KXNVAnimation() override;

  // `beginAnimationView:withOtherView:withOptions:withComplete:`: made and started.
  static rt::Ref<KXNVAnimation> beginAnimationView(UIView* top, UIView* bottom, KXNVAnimationOptions* options,
                                                   Completion complete);
  void start();
  // Puts both views back: hidden again when they were, the frames from before the
  // transition, out of their superview when they had none; running animations end and
  // the completion is not called any more.
  void clearAnimation();

  rt::Ref<UIView> topView;
  rt::Ref<UIView> bottomView;
  rt::Ref<KXNVAnimationOptions> options;
  Completion completionBlock;
  CGRect finallyTPRect{};
  CGRect finallyBVRect{};
  bool topViewHidden = false;
  bool bottomViewHidden = false;
  bool topViewInSuperview = false;
  bool bottomViewInSuperview = false;

  // The pop mask while a pop runs (tests).
  UIView* maskForTesting() const { return mask_.get(); }

 private:
  void finish(bool finished);
  void removeMask();

  rt::Ref<UIView> mask_;
};
