#include "packages/photopicker/QXScaleSizeModel.h"

#include <algorithm>
#include <numeric>

RT_DEFINE(QXScaleSizeModel, JWExtraAspectRatio)

namespace {

// Euclid's divisor (the same as trying every n down from the smaller number, without
// billions of steps for a page's huge sizes); 0 when the number stays as it is.
int64_t divisor(int32_t width, int32_t height) {
  if (std::min(width, height) <= 0) return 0;
  return std::gcd(static_cast<int64_t>(width), static_cast<int64_t>(height));
}

}  // namespace

int32_t QXScaleSizeModel::aspectWidth(int32_t width, int32_t height) {
  int64_t n = divisor(width, height);
  return n ? static_cast<int32_t>(width / n) : width;
}

int32_t QXScaleSizeModel::aspectHeight(int32_t width, int32_t height) {
  int64_t n = divisor(width, height);
  return n ? static_cast<int32_t>(height / n) : height;
}
