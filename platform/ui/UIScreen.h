// The main screen: its size in points (for the current interface orientation), its
// scale and its brightness.
//
// Knobs: a phone of 390 x 844 points portrait at scale 3, brightness 0.5. Tests change
// them through the ...ForTesting setters; `resetForTesting` restores the defaults.
//
// Threads: main thread only.
#pragma once

#include "platform/ui/UIGeometry.h"
#include "platform/ui/UITypes.h"
#include "runtime/Class.h"

// Posted on the default center (object: the screen) by every brightness set, also one
// that keeps the value, so observers see each request.
inline constexpr const char* UIScreenBrightnessDidChangeNotification = "UIScreenBrightnessDidChangeNotification";

class UIScreen : public rt::Object {
  RT_DECLARE(UIScreen)

  static rt::Ref<UIScreen> mainScreen();

  // Portrait size, swapped while the interface is landscape.
  CGRect bounds() const;
  // The portrait size in pixels.
  CGRect nativeBounds() const;
  double scale() const { return scale_; }
  double brightness() const { return brightness_; }
  // Clamped to 0–1.
  void setBrightness(double brightness);

  // The simulated hardware's screen (the device profile): its portrait size in points
  // and its scale.
  void setHardware(CGSize portraitSize, double scale);

  // Sets the size as seen in the current interface orientation.
  void setBoundsForTesting(CGRect bounds);
  void setScaleForTesting(double scale) { scale_ = scale; }
  void resetForTesting();

 private:
  friend class UIApplication;
  void setInterfaceOrientation(UIInterfaceOrientation o) { orientation_ = o; }

  CGSize portraitSize_{390, 844};
  double scale_ = 3;
  double brightness_ = 0.5;
  UIInterfaceOrientation orientation_ = UIInterfaceOrientationPortrait;
};
