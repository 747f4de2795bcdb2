/*
 * Scales a photo down until its shorter side is kShortSide, keeping its proportions, and encodes
 * it as JPEG when a quality is given. A photo with either side below kShortSide keeps its size.
 * The image returned for a quality is decoded from that JPEG, so it carries the compression loss.
 */
#include "media/picker/UIImage+QX_LubanCompress.h"

#include <cmath>

CGSize QX_LubanCompress::targetSize(CGSize size) {
  const double w = size.width, h = size.height;
  // Written as negated comparisons so that a NaN side, which fails >=, also returns unchanged.
  if (!(w >= kShortSide) || !(h >= kShortSide)) return size;
  const double r = w / h;
  // Rounded, not truncated: 1080 / (1080 / 1652) is 1651.999… in doubles.
  if (r > 1) return {std::round(kShortSide * r), kShortSide};
  // Portrait or square: with a short side of 1080, 2160 x 4320 has r = 0.5 and becomes 1080 x
  // 2160.
  return {kShortSide, std::round(kShortSide / r)};
}

rt::Ref<UIImage> QX_LubanCompress::imageWithOriginalImage(const rt::Ref<UIImage>& image) {
  if (!image) return nullptr;
  const CGSize size = image->size();
  if (!(size.width >= kShortSide) || !(size.height >= kShortSide)) return image;
  const CGSize target = targetSize(size);
  return imageCompressWithImage(*image, target.height, target.width);
}

rt::Ref<UIImage> QX_LubanCompress::imageCompressWithImage(const UIImage& image, double targetHeight,
                                                          double targetWidth) {
  return image.imageScaledToSize({std::round(targetWidth), std::round(targetHeight)}, 1.0);
}

rt::Ref<UIImage> QX_LubanCompress::imageWithOriginalImage(const rt::Ref<UIImage>& image, double quality) {
  auto data = dataWithOriginalImage(image, quality);
  return data ? UIImage::imageWithData(*data) : nullptr;
}

std::optional<std::vector<uint8_t>> QX_LubanCompress::dataWithOriginalImage(const rt::Ref<UIImage>& image,
                                                                           double quality) {
  auto resized = imageWithOriginalImage(image);
  if (!resized) return std::nullopt;
  return UIImageJPEGRepresentation(resized.get(), quality);
}
