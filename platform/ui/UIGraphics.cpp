/*
 * Keeps a per-thread stack of current contexts beside a list that owns the bitmap contexts begun
 * on that thread. Beginning an image context adds to both, while a plain push adds to the stack
 * alone. Taking or ending an image works only while the newest image context is also on top of the
 * stack, so anything pushed over it has to be popped first. The state is thread_local, so it needs
 * no lock.
 */
#include "platform/ui/UIGraphics.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/ui/UIScreen.h"

namespace {

struct ImageContext {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::unique_ptr<CGContext> context;
  double scale = 1;
  bool opaque = false;

  ~ImageContext() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

struct ThreadGraphics {
  // Borrowed pointers: an image context's entry points into the element of `images` that owns it.
  std::vector<CGContextRef> stack;
  std::vector<std::unique_ptr<ImageContext>> images;
};

ThreadGraphics& graphics() {
  thread_local ThreadGraphics g;
  return g;
}

ImageContext* currentImageContext() {
  ThreadGraphics& g = graphics();
  if (g.images.empty() || g.stack.empty() || g.stack.back() != g.images.back()->context.get()) return nullptr;
  return g.images.back().get();
}

// 2.4 points at scale 2 is 4.8, so 5 pixels; 0 points, NaN and infinity all give 1.
int pixels(double points, double scale) {
  const double p = std::round(points * scale);
  return static_cast<int>(std::isfinite(p) ? std::clamp(p, 1.0, 32767.0) : 1.0);
}

}  // namespace

CGContextRef UIGraphicsGetCurrentContext() {
  ThreadGraphics& g = graphics();
  return g.stack.empty() ? nullptr : g.stack.back();
}

void UIGraphicsPushContext(CGContextRef context) {
  if (context) graphics().stack.push_back(context);
}

void UIGraphicsPopContext() {
  ThreadGraphics& g = graphics();
  if (!g.stack.empty()) g.stack.pop_back();
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
  // Written as !(scale > 0) so that NaN, which fails every comparison, is caught too.
  if (!(scale > 0) || !std::isfinite(scale)) scale = UIScreen::mainScreen()->scale();
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  auto ic = std::make_unique<ImageContext>();
  ic->scale = scale;
  ic->opaque = opaque;
  ic->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels(size.width, scale), pixels(size.height, scale));
  ic->cr = cairo_create(ic->surface);
  if (opaque) {
    cairo_set_source_rgb(ic->cr, 0, 0, 0);
    cairo_paint(ic->cr);
  }
  cairo_scale(ic->cr, scale, scale);
  ic->context = std::make_unique<CGContext>(ic->cr, scale);
  ThreadGraphics& g = graphics();
  g.stack.push_back(ic->context.get());
  g.images.push_back(std::move(ic));
}

void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1); }

rt::Ref<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
  ImageContext* ic = currentImageContext();
  if (!ic) return nullptr;
  return UIImage::imageWithBitmap(vor::bitmapFromSurface(ic->surface), ic->scale, UIImageOrientationUp, !ic->opaque);
}

void UIGraphicsEndImageContext() {
  if (!currentImageContext()) return;
  ThreadGraphics& g = graphics();
  // The borrowed pointer leaves the stack before its owner is destroyed, so the stack does not
  // hold a freed context.
  g.stack.pop_back();
  g.images.pop_back();
}
