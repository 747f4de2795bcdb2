// The image class's compression for picked and captured photos: one fixed rule, then
// JPEG.
//
// The rule, on the displayed size in points (orientation applied, so a portrait photo
// stored sideways measures portrait): when either side is under 1080 the image is
// kept; otherwise the shorter side becomes 1080 and the longer keeps the aspect ratio.
// Sizes are rounded to whole pixels (1080 × 1652 stays 1652 tall, although the ratio
// arithmetic gives 1651.99…). The redraw is a new upright bitmap of scale 1, one pixel
// per point, whatever the scale of the source.
//
// JPEG output drops alpha over black, as the platform's encoder does.
//
// Threads: any; images are immutable. The redraw holds one bitmap of the target size and
// blocks while libvips works, so callers keep it off the main thread for large photos.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ui/UIImage.h"
#include "runtime/Ref.h"

struct QX_LubanCompress {
  static constexpr double kShortSide = 1080;

  // The size the rule gives (whole pixels); `size` itself when the rule keeps it.
  static CGSize targetSize(CGSize size);

  // `imageWithOriginalImage:`: the same object when the rule keeps the size.
  static rt::Ref<UIImage> imageWithOriginalImage(const rt::Ref<UIImage>& image);
  // `imageCompressWithImage:targetHeight:targetWidth:` (points, rounded to pixels).
  static rt::Ref<UIImage> imageCompressWithImage(const UIImage& image, double targetHeight, double targetWidth);
  // `imageWithOriginalImage:quality:`: resized, encoded at `quality` (0–1), decoded again.
  static rt::Ref<UIImage> imageWithOriginalImage(const rt::Ref<UIImage>& image, double quality);
  // `dataWithOriginalImage:quality:` and `dataWithOriginalImage:` (quality 1).
  static std::optional<std::vector<uint8_t>> dataWithOriginalImage(const rt::Ref<UIImage>& image, double quality = 1.0);

  // The same as `dataWithOriginalImage(imageWithData(data), quality)` for encoded data
  // (JPEG, PNG, HEIC, WebP; a GIF's first frame), without holding the whole decoded
  // photo: libvips decodes straight to the rule's size (JPEG shrinks while decoding).
  // EXIF orientation is applied first. Nothing when the data is no image or decodes to
  // more than UIImage::kMaxPixels.
  static std::optional<std::vector<uint8_t>> dataWithOriginalData(std::string_view data, double quality);
};
