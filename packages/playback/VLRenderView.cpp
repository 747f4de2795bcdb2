/*
 * Paints the latest video picture into a view. A frame arrives through the setter and waits behind
 * the mutex as a shared pointer. The draw pass takes its own reference, so a newer frame can
 * replace it mid-draw without freeing pixels being read. The rectangle found for the scaling mode
 * then becomes a Cairo translation and scale.
 */
#include "packages/playback/VLRenderView.h"

#include <algorithm>

#include <cairo.h>

#include "platform/ui/UIGraphics.h"

RT_DEFINE(VLRenderView, UIView)

VLRenderView::VLRenderView() = default;
VLRenderView::VLRenderView(CGRect frame) : UIView(frame) {}

vor::playback::VideoFramePtr VLRenderView::currentFrame() const {
  std::lock_guard g(frameMutex_);
  return frame_;
}

void VLRenderView::setCurrentFrame(vor::playback::VideoFramePtr frame) {
  std::lock_guard g(frameMutex_);
  frame_ = std::move(frame);
}

CGRect VLRenderView::pictureRect(CGSize picture) const {
  const CGRect b = bounds();
  // An empty picture or empty bounds yields the bounds, which also keeps the divisions below from
  // dividing by zero.
  if (picture.width <= 0 || picture.height <= 0 || b.size.width <= 0 || b.size.height <= 0)
    return b;
  const double sx = b.size.width / picture.width, sy = b.size.height / picture.height;
  double w = b.size.width, h = b.size.height;
  // With bounds 200x100 and a picture 100x100, sx is 2 and sy is 1: fitting gives 100x100 at x 50,
  // aspect fill gives 200x200 at y -50.
  switch (scalingMode_) {
    case VLScalingModeFill:
      break;
    case VLScalingModeAspectFill:
      w = picture.width * std::max(sx, sy);
      h = picture.height * std::max(sx, sy);
      break;
    case VLScalingModeNone:
      w = picture.width;
      h = picture.height;
      break;
    case VLScalingModeAspectFit:
    default:
      w = picture.width * std::min(sx, sy);
      h = picture.height * std::min(sx, sy);
      break;
  }
  return {{b.origin.x + (b.size.width - w) / 2, b.origin.y + (b.size.height - h) / 2}, {w, h}};
}

void VLRenderView::drawRect(CGRect) {
  vor::playback::VideoFramePtr frame = currentFrame();
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (!frame || !context) return;
  cairo_t* cr = context->cairo();
  // Cairo wraps these pixels without copying them, so `frame` must stay held until the surface is
  // destroyed.
  cairo_surface_t* picture = cairo_image_surface_create_for_data(
      const_cast<uint8_t*>(frame->data()), CAIRO_FORMAT_RGB24, frame->width(), frame->height(),
      frame->stride());
  const CGRect r = pictureRect(CGSizeMake(frame->width(), frame->height()));
  cairo_save(cr);
  // Aspect fill and unscaled pictures can be larger than the view, so drawing is clipped to the
  // bounds.
  cairo_rectangle(cr, bounds().origin.x, bounds().origin.y, bounds().size.width, bounds().size.height);
  cairo_clip(cr);
  cairo_translate(cr, r.origin.x, r.origin.y);
  cairo_scale(cr, r.size.width / frame->width(), r.size.height / frame->height());
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Padding repeats the edge pixels, so filtering at the border does not blend in transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, frame->width(), frame->height());
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(picture);
}
