/*
 * Moves one or two views through a pop or a slide: it places them at their starting positions,
 * lets the platform animate them to the end, then tidies up and calls the completion. The frames
 * found at the start are kept, because both the normal end and a clear restore from them. Clearing
 * empties the view and option references, and the other steps test those to see that nothing is
 * left to do. The hidden and superview flags are only read here, by the clear, so the owner has to
 * set them.
 */
#include "plugins/nativeobj/KXNVAnimation.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRKeys.h"
#include "platform/ui/UIColor.h"

RT_DEFINE(KXNVAnimationOptions, rt::Object, [](auto&) {})
RT_DEFINE(KXNVAnimation, rt::Object, [](auto&) {})

namespace {

using P = KXPluginParamHelper;

bool sameText(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

CGRect movedX(CGRect r, double x) { return CGRectMake(x, r.origin.y, r.size.width, r.size.height); }

}  // namespace

// Never returns null: a missing or non-object value gives the defaults. An unknown type word, and
// "pop-in" itself, match no branch and leave the default pop-in.
rt::Ref<KXNVAnimationOptions> KXNVAnimationOptions::optionsWithJSON(const vor::Json* value) {
  auto o = rt::make<KXNVAnimationOptions>();
  if (!value || !value->is_object()) return o;
  if (auto type = P::getStringValueInDict(value, g_lmr_string_type)) {
    if (sameText(*type, "pop-out")) {
      o->type = kPopOut;
    } else if (sameText(*type, g_lmr_string_slide_in_right)) {
      o->type = kSlideInRight;
    } else if (sameText(*type, g_lmr_string_slide_out_right)) {
      o->type = kSlideOutRight;
    }
  }
  double ms = P::getFloatValue(P::valueInDict(value, g_lmr_string_duration), 300);
  // NaN is tested first because `std::clamp` would pass it through. Otherwise 500 ms becomes 0.5
  // s, -500 becomes 0 and 1e15 becomes 60 s.
  o->duration = std::isnan(ms) ? kDefaultDuration : std::clamp(ms / 1000, 0.0, kMaxDuration);
  return o;
}

// Dropping the last reference during a transition therefore puts the views back at once.
KXNVAnimation::~KXNVAnimation() { clearAnimation(); }

// The caller must hold the result, since the running transition refers to it only weakly. The
// transition has already started on return, with the hidden and superview flags still false; left
// so, a clear takes both views out of their superviews.
rt::Ref<KXNVAnimation> KXNVAnimation::beginAnimationView(UIView* top, UIView* bottom, KXNVAnimationOptions* options,
                                                         Completion complete) {
  auto a = rt::make<KXNVAnimation>();
  a->topView = rt::Ref<UIView>(top);
  a->bottomView = rt::Ref<UIView>(bottom);
  a->options = options ? rt::Ref<KXNVAnimationOptions>(options) : KXNVAnimationOptions::optionsWithJSON(nullptr);
  a->completionBlock = std::move(complete);
  a->start();
  return a;
}

void KXNVAnimation::start() {
  if (!bottomView || !options) return;
  if (topView) finallyTPRect = topView->frame();
  finallyBVRect = bottomView->frame();
  const CGRect bv = finallyBVRect;
  const CGRect tp = finallyTPRect;
  const double duration = options->duration;
  // The transition's end reaches this object only while it has not been cleared.
  rt::WeakRef<KXNVAnimation> weak(this);
  auto done = [weak](bool finished) {
    if (rt::Ref<KXNVAnimation> self = weak.lock()) self->finish(finished);
  };
  const UIViewAnimationOptions curve = UIViewAnimationOptionCurveEaseOut;

  switch (options->type) {
    case KXNVAnimationOptions::kSlideInRight:
      // Set outside the animated block, so the view jumps to its start: with x = 20 and width 100
      // it begins at 120 and slides back to 20.
      bottomView->setFrame(movedX(bv, bv.origin.x + bv.size.width));
      UIView::animateWithDuration(std::max(0.0, duration - 0.08), 0, curve, [&] { bottomView->setFrame(bv); }, done);
      return;
    case KXNVAnimationOptions::kSlideOutRight:
      // The view stays off to the right when this ends; only `clearAnimation` brings it back.
      UIView::animateWithDuration(duration, 0, curve,
                                  [&] { bottomView->setFrame(movedX(bv, bv.origin.x + bv.size.width)); }, done);
      return;
    default:
      break;
  }
  const bool popOut = options->type == KXNVAnimationOptions::kPopOut;
  removeMask();
  // As a subview sized to the bounds, the mask covers the bottom view and travels with it.
  mask_ = rt::make<UIView>(bottomView->bounds());
  mask_->setBackgroundColor(UIColor::blackColor());
  mask_->setAlpha(popOut ? 0.2 : 0);
  bottomView->addSubview(mask_.get());
  if (popOut) {
    // At x = 0 and width 100 the bottom view starts from -25 and returns to 0.
    bottomView->setFrame(movedX(bv, bv.origin.x - bv.size.width / 4));
  } else if (topView) {
    topView->setFrame(movedX(tp, tp.origin.x + tp.size.width));
  }
  // The block captures locals by reference, which works because the platform runs it before this
  // call returns; `done` runs later and so holds its own weak reference.
  UIView::animateWithDuration(
      duration, 0, curve,
      [&] {
        if (popOut) {
          bottomView->setFrame(bv);
          if (topView) topView->setFrame(movedX(tp, bv.origin.x + bv.size.width));
          mask_->setAlpha(0);
        } else {
          CGRect now = bottomView->frame();
          bottomView->setFrame(movedX(now, now.origin.x - bottomView->bounds().size.width / 4));
          if (topView) topView->setFrame(tp);
          mask_->setAlpha(0.2);
        }
      },
      done);
}

void KXNVAnimation::finish(bool finished) {
  (void)finished;
  if (!bottomView || !options) return;  // cleared
  if (options->type != KXNVAnimationOptions::kSlideInRight && options->type != KXNVAnimationOptions::kSlideOutRight) {
    // After a pop-out this returns the top view from the right edge to its old frame.
    if (topView) topView->setFrame(finallyTPRect);
    if (options->type == KXNVAnimationOptions::kPopIn) {
      CGRect now = bottomView->frame();
      // The animation left the bottom view a quarter of its width to the left; this adds a whole
      // width, so from 0 with width 100 it goes to -25 and then -125.
      bottomView->setFrame(movedX(now, now.origin.x - bottomView->bounds().size.width));
    }
    removeMask();
  }
  // The block may clear this animation.
  rt::Ref<KXNVAnimation> keep(this);
  // The block is copied first, because a clear from inside it resets `completionBlock` while it is
  // still running.
  if (Completion c = completionBlock) c(this);
}

void KXNVAnimation::removeMask() {
  if (mask_) mask_->removeFromSuperview();
  mask_ = nullptr;
}

// A second call does nothing, as the first leaves `bottomView` null.
void KXNVAnimation::clearAnimation() {
  if (!bottomView) return;
  if (topView && topViewHidden) topView->setHidden(true);
  if (bottomViewHidden) bottomView->setHidden(true);
  if (topView) topView->setFrame(finallyTPRect);
  bottomView->setFrame(finallyBVRect);
  // A false flag means the view had no superview before the transition, so it is taken out again.
  if (topView && !topViewInSuperview) topView->removeFromSuperview();
  if (!bottomViewInSuperview) bottomView->removeFromSuperview();
  removeMask();
  if (topView) topView->layer().removeAllAnimations();
  bottomView->layer().removeAllAnimations();
  topView = nullptr;
  bottomView = nullptr;
  completionBlock = nullptr;
  options = nullptr;
}
