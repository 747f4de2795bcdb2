// One fixed aspect-ratio item of the crop-to-size editor's grid: width:height reduced by
// their greatest common divisor.
//
// Threads: any (plain value).
#pragma once

#include <cstdint>
#include <string>

#include "packages/editor/JWEditingView.h"

class QXScaleSizeModel : public JWExtraAspectRatio {
  RT_DECLARE(QXScaleSizeModel)

 public:
  QXScaleSizeModel() = default;

  // The width (height) divided by the greatest common divisor of both; the number
  // itself when the smaller of the two is 0 or negative. Both take the width first.
  static int32_t aspectWidth(int32_t width, int32_t height);
  static int32_t aspectHeight(int32_t width, int32_t height);

  int32_t qx_aspectWidth = 0;
  int32_t qx_aspectHeight = 0;
  std::string qx_aspectDelimiter;
  bool qx_autoAspectRatio = false;

  int32_t jw_aspectWidth() const override { return qx_aspectWidth; }
  int32_t jw_aspectHeight() const override { return qx_aspectHeight; }
  std::string jw_aspectDelimiter() const override { return qx_aspectDelimiter; }
  bool autoAspectRatio() const override { return qx_autoAspectRatio; }
};
