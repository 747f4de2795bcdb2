/*
 * Answers where a touch is or was in a view's space by converting stored window-space points
 * through the window it holds weakly.
 */
#include "platform/ui/UITouch.h"

#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(UITouch, rt::Object)

UITouch::UITouch() = default;
UITouch::~UITouch() = default;

rt::Ref<UIWindow> UITouch::window() const { return window_.lock(); }

CGPoint UITouch::inView(CGPoint p, const UIView* view) const {
  if (!view) return p;
  rt::Ref<UIWindow> w = window_.lock();
  // A window already gone gives null, which reads the point as in the root's space.
  return view->convertPointFromView(p, w.get());
}

CGPoint UITouch::locationInView(const UIView* view) const { return inView(location_, view); }
CGPoint UITouch::previousLocationInView(const UIView* view) const { return inView(previous_, view); }
