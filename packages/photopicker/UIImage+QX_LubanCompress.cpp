/*
 * Reduces photos to a shorter side of 1080 and encodes them as JPEG, by two routes that share
 * `targetSize`. A decoded image is redrawn and then encoded, while encoded data goes through
 * libvips straight to the final size. Input that cannot be handled gives null or an empty
 * optional.
 */
#include "packages/photopicker/UIImage+QX_LubanCompress.h"

#include <algorithm>
#include <cmath>
#include <vips/vips8>

#include "platform/ui/Vips.h"

CGSize QX_LubanCompress::targetSize(CGSize size) {
  const double w = size.width, h = size.height;
  // Written as negated comparisons so that a NaN side also returns the size unchanged.
  if (!(w >= kShortSide) || !(h >= kShortSide)) return size;
  // For 3072 × 2304 the ratio is 1.333, giving 1440 × 1080. A square has ratio 1 and takes the
  // last return.
  const double r = w / h;
  // Rounded, not truncated: 1080 / (1080 / 1652) is 1651.999… in doubles.
  if (r > 1) return {std::round(kShortSide * r), kShortSide};
  return {kShortSide, std::round(kShortSide / r)};
}

rt::Ref<UIImage> QX_LubanCompress::imageWithOriginalImage(const rt::Ref<UIImage>& image) {
  if (!image) return nullptr;
  const CGSize size = image->size();
  // Tested here as well, so a kept photo comes back as the same object instead of a redrawn copy.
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

std::optional<std::vector<uint8_t>> QX_LubanCompress::dataWithOriginalData(std::string_view data, double quality) {
  if (data.empty() || !vor::ensureVips()) return std::nullopt;
  try {
    vips::VImage header = vips::VImage::new_from_buffer(data.data(), data.size(), "",
                                                        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    // Opening reads just the header, so an oversized picture is turned away before its pixels are
    // decoded. The product is 64-bit because two large sides can overflow an int.
    if (static_cast<int64_t>(header.width()) * header.height() > UIImage::kMaxPixels) return std::nullopt;
    // A missing tag counts as upright. Values 5 to 8 include a quarter turn, so 3072 × 2304 tagged
    // 6 is measured as 2304 × 3072.
    const int orientation = header.get_typeof(VIPS_META_ORIENTATION) ? header.get_int(VIPS_META_ORIENTATION) : 1;
    const bool turned = orientation >= 5 && orientation <= 8;
    const CGSize upright{static_cast<double>(turned ? header.height() : header.width()),
                         static_cast<double>(turned ? header.width() : header.height())};
    const CGSize target = targetSize(upright);
    const int tw = static_cast<int>(target.width), th = static_cast<int>(target.height);
    // The blob borrows the caller's bytes, which outlive every use of the image.
    VipsBlob* blob = vips_blob_new(nullptr, data.data(), data.size());
    vips::VImage image;
    try {
      // FORCE makes both sides exact instead of fitting the picture inside them. The blob is
      // released on the error path too.
      image = vips::VImage::thumbnail_buffer(blob, tw, vips::VImage::option()->set("height", th)->set("size", VIPS_SIZE_FORCE));
    } catch (...) {
      vips_area_unref(VIPS_AREA(blob));
      throw;
    }
    vips_area_unref(VIPS_AREA(blob));
    if (image.width() != tw || image.height() != th) {
      image = image.resize(static_cast<double>(tw) / image.width(),
                           vips::VImage::option()->set("vscale", static_cast<double>(th) / image.height()));
    }
    // Greyscale stays as it is; other colour spaces, such as CMYK, become sRGB.
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB && image.interpretation() != VIPS_INTERPRETATION_B_W) {
      image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{0}));
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    // A quality that is not finite counts as 1. Q starts at 1 in libvips, so 0 is raised to 1, and
    // 0.5 gives 50.
    const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 1.0;
    void* out = nullptr;
    size_t size = 0;
    image.write_to_buffer(".jpg", &out, &size,
                          vips::VImage::option()->set("Q", std::max(1, static_cast<int>(std::lround(q * 100))))->set("strip", true));
    // Copied because the output buffer belongs to GLib and has to go back through `g_free`.
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    g_free(out);
    return bytes;
  } catch (const vips::VError&) {
    // libvips collects error text in a shared buffer, which would otherwise keep growing.
    vips_error_clear();
    return std::nullopt;
  }
}
