/*
 * Carries out one compression, from the parsed options to the written file. `runImageJob` checks
 * paths, permissions and the overwrite rule, reads the source within a size limit and hands the
 * bytes to `encodeImage`, which scales, turns, clips, encodes and writes. The options object is
 * changed on the way: it receives the upright size to work out the output size, then the turned
 * size to work out the clip. Refusals come back as error codes, and libvips exceptions are turned
 * into codes too.
 */
#include "plugins/zip/KXZImageJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vips/vips8>

#include "core/app/LMRAppContext.h"
#include "core/engine/KWPathUtil.h"
#include "core/net/LMRImageLoader.h"
#include "platform/foundation/NamedFile.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/ui/Vips.h"

namespace kxz {

namespace {

vor::Error fail(int code, std::string message = {}) { return vor::Error{code, std::move(message)}; }

std::string pixels(int64_t n) { return std::to_string(n); }

}  // namespace

// The leading `::` picks the global function; without it this one would call itself without end.
int qx_imageFormat(std::string_view d) { return ::qx_imageFormat(d); }

// Only the width decides, so a tall, narrow image keeps its size, as does one exactly
// `kPreScaleWidth` wide.
bool shouldCompress(int uprightWidth) { return uprightWidth > kPreScaleWidth; }

vor::Result<ImageResult> runImageJob(KXZCompressImgOptions& o, const LMRAppContext* context) {
  if (o.inputPath.empty() || o.outputPath.empty()) return fail(-1);
  struct stat st;
  // A missing file, a directory and a source outside the readable roots share one code.
  if (::stat(o.inputPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !KWPathUtil::allowsReadPath(o.inputPath, context)) {
    return fail(-4);
  }
  if (!KWPathUtil::allowsWritePath(o.outputPath, context)) return fail(5);
  // Comes after the write check, so no folder is created where the page may not write.
  KWPathUtil::ensureDirExist(std::filesystem::path(o.outputPath).parent_path().string());
  // Uses the flag noted while parsing, not a new existence test: a fresh output name may already
  // be reserved as an empty file and would be taken for an old one.
  if (o.outputExisted && !o.isOverwrite) return fail(1);

  // A FIFO or device named here would hold this worker for good: the door refuses it.
  auto bytes = vor::readNamedFile(o.inputPath, kMaxInputBytes);
  if (!bytes) {
    std::error_code ec;
    // The failed read does not say why, so the size is asked again to name the limit. The
    // regular-file test comes first, as other kinds have no useful size.
    if (std::filesystem::is_regular_file(o.inputPath, ec) && std::filesystem::file_size(o.inputPath, ec) > kMaxInputBytes)
      return fail(-99, "The image file is larger than " + std::to_string(kMaxInputBytes) + " bytes");
    return fail(-4);
  }
  return encodeImage(o, *bytes);
}

vor::Result<ImageResult> encodeImage(KXZCompressImgOptions& o, const std::string& input) {
  const std::string* bytes = &input;
  if (qx_imageFormat(*bytes) == 3) return fail(3);
  if (!vor::ensureVips()) return fail(-99);

  // Tells the handler at the end how far things got: a failure while opening the image is -4, a
  // later one -99.
  bool decoding = true;
  try {
    // Opening reads the header and leaves the pixels for later, so the pixel limit below is
    // applied before the cost of decoding.
    vips::VImage header =
        vips::VImage::new_from_buffer(bytes->data(), bytes->size(), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    decoding = false;
    const int64_t decoded = static_cast<int64_t>(header.width()) * header.height();
    if (decoded > kMaxDecodedPixels) {
      return fail(-99, "The image has " + pixels(decoded) + " pixels, more than " + pixels(kMaxDecodedPixels));
    }
    int orientation = header.get_typeof(VIPS_META_ORIENTATION) ? header.get_int(VIPS_META_ORIENTATION) : 1;
    // Orientations 5 to 8 swap the sides: 4000x3000 stored with orientation 6 is 3000x4000
    // upright. The thumbnail step turns the image upright itself, so the sizes given to it must be
    // upright too.
    bool turned = orientation >= 5 && orientation <= 8;
    CGSize upright{static_cast<double>(turned ? header.height() : header.width()),
                   static_cast<double>(turned ? header.width() : header.height())};
    if (shouldCompress(static_cast<int>(upright.width))) {
      // Percentages and missing sides are then worked out from this reduced size, not the stored
      // one.
      upright = {static_cast<double>(kPreScaleWidth), std::round(upright.height * kPreScaleWidth / upright.width)};
    }

    o.parseScaleSize(upright);
    const double ow = std::round(o.outputSize.width), oh = std::round(o.outputSize.height);
    // Written as a negation so that a NaN side is refused as well.
    if (!(ow >= 1 && oh >= 1)) return fail(-99, "The output size is empty");
    if (ow * oh > static_cast<double>(kMaxOutputPixels)) {
      return fail(-99, "The output would have " + pixels(static_cast<int64_t>(ow * oh)) + " pixels, more than " +
                           pixels(kMaxOutputPixels));
    }
    // The blob borrows the bytes, which outlive every use of the image below.
    VipsBlob* blob = vips_blob_new(nullptr, bytes->data(), bytes->size());
    vips::VImage image;
    try {
      // The aspect ratio was settled by `parseScaleSize`, so the size is forced; otherwise the
      // thumbnail would be fitted inside the box.
      image = vips::VImage::thumbnail_buffer(
          blob, static_cast<int>(ow),
          vips::VImage::option()->set("height", static_cast<int>(oh))->set("size", VIPS_SIZE_FORCE));
    } catch (...) {
      vips_area_unref(VIPS_AREA(blob));
      throw;
    }
    vips_area_unref(VIPS_AREA(blob));
    if (image.width() != static_cast<int>(ow) || image.height() != static_cast<int>(oh)) {
      image = image.resize(ow / image.width(), vips::VImage::option()->set("vscale", oh / image.height()));
    }
    // Turning comes before clipping, so the page's clip is measured on the turned image: a 200x100
    // output turned by 90 is clipped as 100x200.
    switch (o.transform) {
      case 90: image = image.rot(VIPS_ANGLE_D90); break;
      case 180: image = image.rot(VIPS_ANGLE_D180); break;
      case 270: image = image.rot(VIPS_ANGLE_D270); break;
      default: break;
    }

    CGSize turnedSize{static_cast<double>(image.width()), static_cast<double>(image.height())};
    o.parseClipSize(turnedSize);
    if (!o.isClipValid) return fail(9);
    if (o.clipRect != CGRect{{0, 0}, turnedSize}) {
      int x = static_cast<int>(std::floor(o.clipRect.origin.x));
      int y = static_cast<int>(std::floor(o.clipRect.origin.y));
      // Rounding is held to the image's edge: on a width of 100, left 10.5 with 89.5 remaining
      // gives x 10 and width 90.
      int w = std::min(static_cast<int>(std::lround(o.clipRect.size.width)), image.width() - x);
      int h = std::min(static_cast<int>(std::lround(o.clipRect.size.height)), image.height() - y);
      // A side under half a pixel rounds to 0 and is refused here with its own message.
      if (w < 1 || h < 1) return fail(-99, "The clip area is empty");
      image = image.extract_area(x, y, w, h);
    }

    // 8-bit sRGB (or grey) for the encoders.
    if (image.interpretation() == VIPS_INTERPRETATION_RGB16 || image.interpretation() == VIPS_INTERPRETATION_CMYK ||
        image.interpretation() == VIPS_INTERPRETATION_LAB) {
      image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    } else if (image.interpretation() == VIPS_INTERPRETATION_GREY16) {
      image = image.colourspace(VIPS_INTERPRETATION_B_W);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);

    void* out = nullptr;
    size_t outSize = 0;
    if (o.outputFormat == 1) {
      image.write_to_buffer(".png", &out, &outSize, vips::VImage::option()->set("strip", true));
    } else {
      // JPEG has no transparency, so see-through areas are laid over black.
      if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{0}));
      // Rounds rather than truncates, since 0.29 * 100 falls just under 29. Qualities 0 and 0.001
      // both become 1, the lowest value passed on.
      int q = std::clamp(static_cast<int>(std::lround(o.outputQuality * 100)), 1, 100);
      image.write_to_buffer(".jpg", &out, &outSize, vips::VImage::option()->set("Q", q)->set("strip", true));
    }
    ImageResult result{image.width(), image.height(), outSize};
    // Through the sandbox's door: charged to the disk budget, never through a link.
    auto written = vor::SandboxFolder::writePath(o.outputPath, std::string_view(static_cast<const char*>(out), outSize));
    // libvips allocated the buffer through GLib. It is released after its last use and before the
    // write's outcome is tested, so both returns leave nothing behind.
    g_free(out);
    if (!written) return fail(-5, written.error().message);
    return result;
  } catch (const vips::VError& e) {
    // Not an image libvips can read is "no image"; a failure later is the operation's.
    vips_error_clear();
    return fail(decoding ? -4 : -99);
  }
}

}  // namespace kxz
