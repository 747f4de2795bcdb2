/*
 * Stores one portrait size and derives the oriented and pixel rectangles from it on request, so a
 * rotation changes only the orientation and leaves the size alone.
 */
#include "platform/ui/UIScreen.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"

RT_DEFINE(UIScreen, rt::Object)

rt::Ref<UIScreen> UIScreen::mainScreen() {
  static const rt::Ref<UIScreen> screen = rt::make<UIScreen>();
  return screen;
}

CGRect UIScreen::bounds() const {
  if (UIInterfaceOrientationIsLandscape(orientation_)) {
    return CGRectMake(0, 0, portraitSize_.height, portraitSize_.width);
  }
  return CGRectMake(0, 0, portraitSize_.width, portraitSize_.height);
}

CGRect UIScreen::nativeBounds() const {
  // 390 x 844 at scale 3 gives 1170 x 2532, in landscape too.
  return CGRectMake(0, 0, portraitSize_.width * scale_, portraitSize_.height * scale_);
}

void UIScreen::setBrightness(double brightness) {
  brightness_ = std::clamp(brightness, 0.0, 1.0);
  // Posted after the store, so observers read the clamped value.
  vor::NotificationCenter::defaultCenter().post(UIScreenBrightnessDidChangeNotification, this);
}

void UIScreen::setHardware(CGSize portraitSize, double scale) {
  portraitSize_ = portraitSize;
  scale_ = scale;
}

void UIScreen::setBoundsForTesting(CGRect bounds) {
  CGSize s = CGRectStandardize(bounds).size;
  // Undoes the swap that bounds() makes: in landscape, 844 x 390 is stored as 390 x 844.
  portraitSize_ = UIInterfaceOrientationIsLandscape(orientation_) ? CGSizeMake(s.height, s.width) : s;
}

void UIScreen::resetForTesting() {
  portraitSize_ = {390, 844};
  scale_ = 3;
  brightness_ = 0.5;
  orientation_ = UIInterfaceOrientationPortrait;
}
