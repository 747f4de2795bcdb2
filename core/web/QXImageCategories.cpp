#include "core/web/QXImageCategories.h"

#include <cmath>

#include "core/web/LMRWebEngine.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UIGraphics.h"
#include "platform/ui/UIScreen.h"

namespace {

bool onPixels(double v) { return v == std::floor(v); }

// A page's view that shows only its opaque picture, at the picture's own pixel size and
// cut on whole pixels, draws as a copy of the picture's pixels: the drawing's result,
// made without drawing (pictures of pages are millions of pixels, and pages ask for many
// at once). Null when the view is drawn some other way.
rt::Ref<UIImage> pictureCopied(UIView* view, double x0, double y0, double x1, double y1, double scale) {
  rt::Ref<UIImage> picture = lmr_pagePictureAlone(view);
  if (!picture || picture->imageOrientation() != UIImageOrientationUp || picture->scale() != scale) return nullptr;
  const CGSize b = view->bounds().size;
  const double px = x0 * scale, py = y0 * scale, pw = (x1 - x0) * scale, ph = (y1 - y0) * scale;
  if (b.width * scale != picture->pixelWidth() || b.height * scale != picture->pixelHeight()) return nullptr;
  if (!onPixels(px) || !onPixels(py) || !onPixels(pw) || !onPixels(ph)) return nullptr;
  const vor::RGBABitmap& from = picture->bitmap();
  for (size_t i = 3; i < from.pixels.size(); i += 4) {
    if (from.pixels[i] != 255) return nullptr;
  }
  // The part asked for (the whole picture is shared, not copied), as the drawing makes
  // it: an image with an alpha channel.
  const bool whole = px == 0 && py == 0 && pw == from.width && ph == from.height;
  rt::Ref<UIImage> part = whole ? picture : picture->imageCroppedToRect(CGRectMake(px, py, pw, ph));
  return part ? UIImage::imageWithImage(*part, scale, UIImageOrientationUp, /*hasAlpha=*/true) : nullptr;
}

}  // namespace

rt::Ref<UIImage> qx_screenshot(UIView* view, CGRect clip) {
  if (!view) return nullptr;
  for (double v : {clip.origin.x, clip.origin.y, clip.size.width, clip.size.height}) {
    if (!std::isfinite(v)) return nullptr;
  }
  CGRect b = view->bounds();
  double x0 = std::max(clip.origin.x, 0.0), y0 = std::max(clip.origin.y, 0.0);
  double x1 = std::min(clip.origin.x + clip.size.width, b.size.width);
  double y1 = std::min(clip.origin.y + clip.size.height, b.size.height);
  if (x1 <= x0 || y1 <= y0) return nullptr;
  double scale = UIScreen::mainScreen()->scale();
  if ((x1 - x0) * scale * (y1 - y0) * scale > static_cast<double>(UIImage::kMaxPixels)) return nullptr;
  if (rt::Ref<UIImage> copied = pictureCopied(view, x0, y0, x1, y1, scale)) return copied;
  // Only the clip is drawn: the whole view may be far larger than the part asked for.
  UIGraphicsBeginImageContextWithOptions({x1 - x0, y1 - y0}, false, scale);
  // A web view shows white where its page draws nothing.
  CGContextSetFillColorWithColor(UIGraphicsGetCurrentContext(), UIColor::whiteColor().get());
  CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, x1 - x0, y1 - y0));
  vor::drawViewHierarchyInRect(view, CGRectMake(-x0, -y0, b.size.width, b.size.height));
  rt::Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

void qx_screenshotWithPages(UIView* view, CGRect clip, std::function<void(rt::Ref<UIImage> image)> then) {
  rt::Ref<UIView> held(view);
  lmr_withPagePictures(view, [held, clip, then = std::move(then)](bool everyPage) {
    then(everyPage ? qx_screenshot(held.get(), clip) : nullptr);
  });
}

bool qx_checkImageIsPureWhite(const UIImage* image) {
  if (!image || image->empty()) return false;
  const vor::RGBABitmap& px = image->bitmap();
  for (size_t i = 0; i + 3 < px.pixels.size(); i += 4) {
    if (px.pixels[i] != 255 || px.pixels[i + 1] != 255 || px.pixels[i + 2] != 255 || px.pixels[i + 3] != 255) {
      return false;
    }
  }
  return true;
}

const char* imageOrientationToString(UIImageOrientation orientation) {
  static const char* kNames[] = {"up",         "down",         "left",         "right",
                                 "upMirrored", "downMirrored", "leftMirrored", "rightMirrored"};
  return orientation >= 0 && orientation <= 7 ? kNames[orientation] : kNames[0];
}
