/*
 * Keeps the turn and zoom of the image being cropped, and refuses a new turn while one is running
 * or the view is moving.
 */
#include "packages/editor/JWClippingView.h"

#include "packages/editor/JWEditingView.h"
#include "packages/editor/JWEditorCategory.h"
#include "platform/foundation/RunLoop.h"

RT_DEFINE(JWClippingView, UIView)

void JWClippingView::rotateClockwise(bool clockwise) {
  if (dragging || decelerating || rotating) return;
  rotating = true;
  int64_t next = angle + (clockwise ? -90 : 90);
  // Four clockwise steps from 0 give -90, -180, -270 and then 0, since -360 is folded back.
  if (next <= -360 || next >= 360) next = 0;
  angle = next;
  if (JWEditorCategory::inCropMode()) {
    const auto& rotate = JWEditorCategory::installed().rotate;
    if (rotate && clippingDelegate) rotate(*clippingDelegate, *this, next);
    rotating = false;
    return;
  }
  // The view may be gone before the delay ends; the block then does nothing.
  rt::WeakRef<JWClippingView> weak(this);
  vor::RunLoop::main().after(vor::seconds(kRotationSeconds), [weak] {
    if (rt::Ref<JWClippingView> self = weak.lock()) {
      self->rotating = false;
      if (self->clippingDelegate) self->clippingDelegate->clippingDidChange();
    }
  });
}

void JWClippingView::reset() {
  angle = 0;
  zoomScale = firstMinimumZoomScale;
  rotating = false;
}
