/*
 * Makes colours whose components are clamped once, in the constructor, so the conversions further
 * down can rely on the 0–1 range without checking again. The factories return new objects, while
 * each named colour is created on first use and then shared.
 */
#include "platform/ui/UIColor.h"

#include <cmath>

RT_DEFINE(UIColor, rt::Object)

namespace {

double clamp01(double v) {
  // Written as a negation because comparisons with NaN are false: `v <= 0` would let NaN through,
  // and the next line would turn it into 1.
  if (!(v > 0)) return 0;  // also NaN
  return v < 1 ? v : 1;
}

uint32_t to8(double v) { return static_cast<uint32_t>(std::lround(v * 255.0)); }

// Named colours are immortal: they may be used from static destructors elsewhere.
rt::Ref<UIColor> named(double r, double g, double b, double a = 1) {
  return rt::Ref<UIColor>::adopt(new UIColor(r, g, b, a));
}

}  // namespace

UIColor::UIColor(double red, double green, double blue, double alpha)
    : c_{clamp01(red), clamp01(green), clamp01(blue), clamp01(alpha)} {}

rt::Ref<UIColor> UIColor::colorWithRed(double red, double green, double blue, double alpha) {
  return rt::make<UIColor>(red, green, blue, alpha);
}

rt::Ref<UIColor> UIColor::colorWithWhite(double white, double alpha) {
  return rt::make<UIColor>(white, white, white, alpha);
}

// The function-local static is initialised once even when threads race to the first call. `detach`
// gives up the reference without releasing it, so the object is not destroyed at exit.
#define VOR_NAMED_COLOR(fn, ...)                                  \
  rt::Ref<UIColor> UIColor::fn() {                                \
    static UIColor* const c = named(__VA_ARGS__).detach();         \
    return c;                                                     \
  }

VOR_NAMED_COLOR(blackColor, 0, 0, 0)
VOR_NAMED_COLOR(darkGrayColor, 1.0 / 3, 1.0 / 3, 1.0 / 3)
VOR_NAMED_COLOR(lightGrayColor, 2.0 / 3, 2.0 / 3, 2.0 / 3)
VOR_NAMED_COLOR(whiteColor, 1, 1, 1)
VOR_NAMED_COLOR(grayColor, 0.5, 0.5, 0.5)
VOR_NAMED_COLOR(redColor, 1, 0, 0)
VOR_NAMED_COLOR(greenColor, 0, 1, 0)
VOR_NAMED_COLOR(blueColor, 0, 0, 1)
VOR_NAMED_COLOR(cyanColor, 0, 1, 1)
VOR_NAMED_COLOR(yellowColor, 1, 1, 0)
VOR_NAMED_COLOR(magentaColor, 1, 0, 1)
VOR_NAMED_COLOR(orangeColor, 1, 0.5, 0)
VOR_NAMED_COLOR(purpleColor, 0.5, 0, 0.5)
VOR_NAMED_COLOR(brownColor, 0.6, 0.4, 0.2)
VOR_NAMED_COLOR(clearColor, 0, 0, 0, 0)

#undef VOR_NAMED_COLOR

rt::Ref<UIColor> UIColor::colorWithAlphaComponent(double alpha) const {
  return rt::make<UIColor>(c_.red, c_.green, c_.blue, alpha);
}

bool UIColor::getRed(double* red, double* green, double* blue, double* alpha) const {
  if (red) *red = c_.red;
  if (green) *green = c_.green;
  if (blue) *blue = c_.blue;
  if (alpha) *alpha = c_.alpha;
  return true;
}

bool UIColor::getWhite(double* white, double* alpha) const {
  // The weights add up to 1, so a grey gives back its own white value, while pure red gives 0.299.
  if (white) *white = 0.299 * c_.red + 0.587 * c_.green + 0.114 * c_.blue;
  if (alpha) *alpha = c_.alpha;
  return true;
}

uint32_t UIColor::rgba8() const noexcept {
  // Clamped components give 0 to 255, so no byte spills into its neighbour. Opaque orange (1, 0.5,
  // 0) packs to 0xFF8000FF, as 127.5 rounds up to 128.
  return to8(c_.red) << 24 | to8(c_.green) << 16 | to8(c_.blue) << 8 | to8(c_.alpha);
}
