/*
 * Turns a pan into reports that carry one locked direction and the movement since the step before.
 * The pan's own action, registered in the constructor, runs `panGesture` on each step; that
 * updates the fields and then calls the owner's callback, which reads the values from the
 * recognizer.
 */
#include "plugins/video/H5UIDirectionGestureRecognizer.h"

#include <cmath>

#include "platform/ui/UIView.h"

RT_DEFINE(H5UIDirectionGestureRecognizer, UIPanGestureRecognizer)

namespace {
constexpr double kLockDistance = 5;
}

H5UIDirectionGestureRecognizer::H5UIDirectionGestureRecognizer()
    : H5UIDirectionGestureRecognizer(nullptr, nullptr) {}

H5UIDirectionGestureRecognizer::H5UIDirectionGestureRecognizer(rt::Object* target, Report report,
                                                               std::string actionName)
    : target_(target), hasTarget_(target != nullptr), report_(std::move(report)),
      selectorString_(std::move(actionName)) {
  setHysteresis(0);
  addTarget(nullptr, [this](UIGestureRecognizer* r) { panGesture(r); });
}

void H5UIDirectionGestureRecognizer::doTargetSelector() {
  if (!report_) return;
  // Holds the target for the length of the callback. `hasTarget_` separates a recognizer made
  // without a target, which still reports, from one whose target has gone.
  rt::Ref<rt::Object> keep = target_.lock();
  if (hasTarget_ && !keep) return;
  report_(this);
}

void H5UIDirectionGestureRecognizer::panGesture(UIGestureRecognizer*) {
  rt::Ref<UIView> v = view();
  CGPoint location = locationInView(v.get());
  CGPoint translation = translationInView(v.get());
  switch (state()) {
    case UIGestureRecognizerStateBegan:
      beginPressPoint_ = location;
      doTargetSelector();
      break;
    case UIGestureRecognizerStateChanged: {
      double ax = std::fabs(translation.x), ay = std::fabs(translation.y);
      if (direction_ == H5UIDirectionNone && (ax > kLockDistance || ay > kLockDistance)) {
        // A translation of (6, -2) gives 6 > 2 with x positive: right. A tie such as (6, -6) goes
        // to the vertical branch, and as y grows downwards it is up.
        if (ax > ay)
          direction_ = translation.x > 0 ? H5UIDirectionRight : H5UIDirectionLeft;
        else
          direction_ = translation.y > 0 ? H5UIDirectionDown : H5UIDirectionUp;
        // Moving the reference point to the current location is what makes the delta computed next
        // 0, 0 on the locking step.
        lastMovePoint_ = location;
      }
      delta_ = {location.x - lastMovePoint_.x, location.y - lastMovePoint_.y};
      lastMovePoint_ = location;
      doTargetSelector();
      break;
    }
    default:
      delta_ = {location.x - lastMovePoint_.x, location.y - lastMovePoint_.y};
      doTargetSelector();
      direction_ = H5UIDirectionNone;
      break;
  }
}
