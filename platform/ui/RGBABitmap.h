// Plain 8-bit RGBA pixels: rows top to bottom, tightly packed (stride = 4 × width),
// bytes R, G, B, A per pixel, colour NOT premultiplied by alpha.
//
// A value type; copying copies the pixels. Not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vor {

struct RGBA8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const RGBA8&, const RGBA8&) = default;
};

struct RGBABitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 4 × width × height bytes

  RGBABitmap() = default;
  // Filled with `fill`.
  RGBABitmap(int w, int h, RGBA8 fill = {})
      : width(w > 0 ? w : 0), height(h > 0 ? h : 0) {
    pixels.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = fill.r;
      pixels[i + 1] = fill.g;
      pixels[i + 2] = fill.b;
      pixels[i + 3] = fill.a;
    }
  }

  bool empty() const noexcept { return width <= 0 || height <= 0; }
  size_t offset(int x, int y) const noexcept { return (static_cast<size_t>(y) * width + x) * 4; }
  // Out-of-range coordinates read as transparent black.
  RGBA8 at(int x, int y) const noexcept {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const uint8_t* p = &pixels[offset(x, y)];
    return {p[0], p[1], p[2], p[3]};
  }
  void set(int x, int y, RGBA8 c) noexcept {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &pixels[offset(x, y)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
  }
};

}  // namespace vor
