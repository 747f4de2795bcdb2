// An immutable RGBA colour with components in 0–1 (device RGB, not premultiplied).
//
// Components are clamped to 0–1 when the colour is made (NaN becomes 0), so every
// colour is drawable as it stands. A grey made with colorWithWhite:alpha: is the RGB
// colour with three equal components and compares equal to it.
//
// Threads: immutable, so any method may be called from any thread. The named colours
// (blackColor, ...) are shared instances that live for the process.
#pragma once

#include <cstdint>

#include "runtime/Class.h"

class UIColor : public rt::Object {
  RT_DECLARE(UIColor)

  struct Components {
    double red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const Components&, const Components&) = default;
  };

  // "alloc/init" gives clear (all zero), like a colour with no components.
  UIColor() = default;
  UIColor(double red, double green, double blue, double alpha);

  static rt::Ref<UIColor> colorWithRed(double red, double green, double blue, double alpha);
  static rt::Ref<UIColor> colorWithWhite(double white, double alpha);

  static rt::Ref<UIColor> blackColor();
  static rt::Ref<UIColor> darkGrayColor();   // white 1/3
  static rt::Ref<UIColor> lightGrayColor();  // white 2/3
  static rt::Ref<UIColor> whiteColor();
  static rt::Ref<UIColor> grayColor();  // white 0.5
  static rt::Ref<UIColor> redColor();
  static rt::Ref<UIColor> greenColor();
  static rt::Ref<UIColor> blueColor();
  static rt::Ref<UIColor> cyanColor();
  static rt::Ref<UIColor> yellowColor();
  static rt::Ref<UIColor> magentaColor();
  static rt::Ref<UIColor> orangeColor();  // 1, 0.5, 0
  static rt::Ref<UIColor> purpleColor();  // 0.5, 0, 0.5
  static rt::Ref<UIColor> brownColor();   // 0.6, 0.4, 0.2
  static rt::Ref<UIColor> clearColor();   // black at alpha 0

  // The same colour with another alpha.
  rt::Ref<UIColor> colorWithAlphaComponent(double alpha) const;

  // getRed:green:blue:alpha:. Any pointer may be null; always succeeds (every colour
  // here is RGB).
  bool getRed(double* red, double* green, double* blue, double* alpha) const;
  // getWhite:alpha: — the luma (Rec. 601 weights) and alpha.
  bool getWhite(double* white, double* alpha) const;

  const Components& components() const noexcept { return c_; }
  double alpha() const noexcept { return c_.alpha; }

  // Same components; a null `other` is never equal.
  bool isEqual(const UIColor* other) const noexcept { return other && other->c_ == c_; }

  // Packed non-premultiplied 8-bit RGBA (0xRRGGBBAA), each component rounded.
  uint32_t rgba8() const noexcept;

 private:
  Components c_;
};

// Colours compare by value.
inline bool operator==(const UIColor& a, const UIColor& b) noexcept { return a.isEqual(&b); }
