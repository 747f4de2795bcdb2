/*
 * Decodes image data with libvips into RGBA bitmaps and derives scaled, cropped, turned, drawn or
 * re-encoded images from them. An image holds either ready pixels or a shared record of JPEG data,
 * which pixels() decodes at first need. Bitmaps stay as stored, with the orientation kept beside
 * them; operations that compute new pixels turn them upright first and give an image marked Up.
 * libvips reports failure by throwing, so the functions callers use catch the error, clear the
 * library's error buffer and return null or an empty value.
 */
#include "platform/ui/UIImage.h"

#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/foundation/NamedFile.h"
#include "platform/ui/UIGraphics.h"
#include "platform/ui/Vips.h"

RT_DEFINE(UIImage, rt::Object)

using vips::VImage;

namespace {

// Loaders run on outside data: the formats this platform decodes, nothing else.
constexpr std::string_view kAllowedLoaders[] = {
    "VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer", "VipsForeignLoadNsgifBuffer",
    "VipsForeignLoadHeifBuffer", "VipsForeignLoadWebpBuffer",
};

// One table serves both directions, fromExif and toExif, so each number and each orientation may
// appear only once.
struct ExifPair {
  int exif;
  UIImageOrientation orientation;
};
constexpr ExifPair kExif[] = {
    {1, UIImageOrientationUp},           {2, UIImageOrientationUpMirrored},
    {3, UIImageOrientationDown},         {4, UIImageOrientationDownMirrored},
    {5, UIImageOrientationLeftMirrored}, {6, UIImageOrientationRight},
    {7, UIImageOrientationRightMirrored}, {8, UIImageOrientationLeft},
};

UIImageOrientation fromExif(int exif) {
  for (const ExifPair& p : kExif) {
    if (p.exif == exif) return p.orientation;
  }
  return UIImageOrientationUp;
}

int toExif(UIImageOrientation o) {
  for (const ExifPair& p : kExif) {
    if (p.orientation == o) return p.exif;
  }
  return 1;
}

// True for the quarter turns, EXIF 5 to 8, where the shown width is the stored height.
bool swapsAxes(UIImageOrientation o) {
  return o == UIImageOrientationLeft || o == UIImageOrientationRight ||
         o == UIImageOrientationLeftMirrored || o == UIImageOrientationRightMirrored;
}

// NaN fails s > 0 and becomes 1 as well, so size() can divide by the result.
double sanitizeScale(double s) { return s > 0 && std::isfinite(s) ? s : 1; }

// Any decoded image as sRGB, 8 bits, 4 bands.
VImage toRGBA(VImage v) {
  if (v.interpretation() != VIPS_INTERPRETATION_sRGB) v = v.colourspace(VIPS_INTERPRETATION_sRGB);
  // Cast only after the colour conversion, which brings 16-bit samples into the 0 to 255 range;
  // casting first would clip them.
  if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
  // Without an alpha band the image is opaque, so 255 fills the fourth byte.
  if (v.bands() == 3) v = v.bandjoin_const({255});
  if (v.bands() > 4) v = v.extract_band(0, VImage::option()->set("n", 4));
  return v;
}

// libvips works lazily: the pixels are computed in write_to_memory, which can throw. Whatever
// memory `v` borrows must still be alive here; the returned bitmap is a copy that borrows nothing.
vor::RGBABitmap fromVips(VImage v) {
  v = toRGBA(v);
  size_t len = 0;
  void* mem = v.write_to_memory(&len);
  vor::RGBABitmap out;
  out.width = v.width();
  out.height = v.height();
  const auto* bytes = static_cast<const uint8_t*>(mem);
  out.pixels.assign(bytes, bytes + len);
  // libvips allocated the block with GLib, so it goes back through g_free, not free or delete.
  g_free(mem);
  return out;
}

// A view of the bitmap's memory: the bitmap must outlive every use of the result, which
// holds as long as the result is evaluated before the bitmap goes.
VImage toVips(const vor::RGBABitmap& b) {
  VImage v = VImage::new_from_memory(const_cast<uint8_t*>(b.pixels.data()), b.pixels.size(), b.width,
                                     b.height, 4, VIPS_FORMAT_UCHAR);
  // Tagged as sRGB so that toRGBA leaves the colours as they are.
  return v.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Sets the matching EXIF number and lets autorot() do the turning and mirroring. A 2 × 1 bitmap
// shown Right is tagged 6 and comes out 1 × 2. The result still reads the memory of `b`.
VImage oriented(const vor::RGBABitmap& b, UIImageOrientation o) {
  VImage v = toVips(b);
  if (o == UIImageOrientationUp) return v;
  v = v.copy();
  v.set("orientation", toExif(o));
  return v.autorot();
}

// The suffix picks the format. The pending operations behind `v` run here too, so an error in any
// of them also ends as nullopt.
std::optional<std::vector<uint8_t>> encode(const char* suffix, const VImage& v, vips::VOption* options) {
  void* buf = nullptr;
  size_t len = 0;
  try {
    v.write_to_buffer(suffix, &buf, &len, options);
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
  const auto* bytes = static_cast<const uint8_t*>(buf);
  std::vector<uint8_t> out(bytes, bytes + len);
  g_free(buf);
  return out;
}

// Encoded `data` decoded straight to `width` x `height`, upright (its EXIF orientation
// applied): a JPEG shrinks by a power of two while it decodes, and only the rest is
// resampled. Throws vips::VError.
VImage thumbnailImage(std::string_view data, int width, int height) {
  // The blob borrows the bytes, which outlive every use of the image here.
  VipsBlob* blob = vips_blob_new(nullptr, data.data(), data.size());
  VImage v;
  try {
    // SIZE_FORCE takes width and height as given and lets the proportions change; keeping them is
    // up to the caller.
    v = VImage::thumbnail_buffer(blob, width, VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE));
  } catch (...) {
    // This drops only the local reference, on the failing path as on the normal one; libvips holds
    // its own for as long as it needs the blob.
    vips_area_unref(VIPS_AREA(blob));
    throw;
  }
  vips_area_unref(VIPS_AREA(blob));
  if (v.width() != width || v.height() != height) {
    v = v.resize(static_cast<double>(width) / v.width(),
                 VImage::option()->set("vscale", static_cast<double>(height) / v.height()));
    // The resampler may round a size one pixel off; settle on exactly the target.
    if (v.width() != width || v.height() != height) {
      // Pads with copied edge pixels where the result is short, then cuts what is over: 99 × 51
      // for a target of 100 × 50 is padded to 100 × 51 and cut to 100 × 50.
      v = v.embed(0, 0, std::max(width, v.width()), std::max(height, v.height()),
                  VImage::option()->set("extend", VIPS_EXTEND_COPY))
              .extract_area(0, 0, width, height);
    }
  }
  return v;
}

vor::RGBABitmap thumbnail(std::string_view data, int width, int height) {
  return fromVips(thumbnailImage(data, width, height));
}

// The rule for every bitmap an image holds: four bytes a pixel and no row padding. A 0 × 0 bitmap
// without bytes passes. The cast makes the multiplication run in size_t rather than int.
bool consistent(const vor::RGBABitmap& b) {
  return b.width >= 0 && b.height >= 0 && b.pixels.size() == static_cast<size_t>(b.width) * b.height * 4;
}

// Guards resourceDir(); its users copy the string in or out under the lock and keep no reference
// to it.
std::mutex gResourceMutex;
std::string& resourceDir() {
  // Allocated once and not destroyed, so it stays usable while other statics are torn down at
  // exit.
  static std::string* dir = new std::string;
  return *dir;
}

}  // namespace

// Shared by an image and those made from it with imageWithImage, so the data is decoded in full at
// most once for all of them. `data` does not change once the record is in an image, so it can be
// read without a lock.
struct UIImage::Undecoded {
  std::string data;
  int width = 0, height = 0;
  // The orientation the data's EXIF gives: scaling straight from the data turns the
  // image so, and only an image showing it so may.
  UIImageOrientation orientation = UIImageOrientationUp;
  std::once_flag once;
  // Lets other methods ask whether the pixels exist without entering `once` and starting a decode.
  std::atomic<bool> decoded{false};
  std::shared_ptr<const vor::RGBABitmap> pixels;  // set once, under `once`
};

// Replaces bad arguments instead of failing: a bitmap whose size and bytes disagree becomes an
// empty one, and an orientation outside the enum becomes Up. imageWithBitmap refuses such a bitmap
// beforehand and returns null.
UIImage::UIImage(vor::RGBABitmap pixels, double scale, UIImageOrientation orientation, bool hasAlpha)
    : pixels_(std::make_shared<const vor::RGBABitmap>(consistent(pixels) ? std::move(pixels) : vor::RGBABitmap{})),
      scale_(sanitizeScale(scale)),
      orientation_(orientation >= UIImageOrientationUp && orientation <= UIImageOrientationRightMirrored
                       ? orientation
                       : UIImageOrientationUp),
      hasAlpha_(hasAlpha) {}

namespace {

// Counts the calls to imageOf. Relaxed order is enough, since no other data depends on the number.
std::atomic<uint64_t> gDecodes{0};

// Pixels are read front to back, straight into the image's own memory: opened for random
// access, a large image is first decoded whole into a temporary file outside the
// sandbox (227 MB for a 317 KB PNG a page wrote), left behind if the run is killed.
vips::VOption* streamed() {
  return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("memory", true);
}

// The data's image as the loaders read it, its header alone (pixels come when asked
// for); nothing when it is no image of the kinds taken. Throws vips::VError.
std::optional<VImage> header(std::string_view data) {
  if (data.empty() || !vor::ensureVips()) return std::nullopt;
  const char* loader = vips_foreign_find_load_buffer(data.data(), data.size());
  if (!loader) {
    // A failed search leaves its message in the library's buffer, where it would be mixed into a
    // later error.
    vips_error_clear();
    return std::nullopt;
  }
  // The loader was picked from the bytes, not from a file name, and is checked before it opens
  // them. The list holds string_views, so this compares text rather than pointers.
  if (std::find(std::begin(kAllowedLoaders), std::end(kAllowedLoaders), loader) == std::end(kAllowedLoaders)) {
    return std::nullopt;
  }
  // The image borrows `data`; callers have to finish reading pixels while those bytes are alive.
  return VImage::new_from_buffer(data.data(), data.size(), "", streamed());
}

UIImageOrientation orientationOf(const VImage& v) {
  // get_int throws when the field is absent, so its presence is tested first.
  return v.get_typeof("orientation") != 0 ? fromExif(v.get_int("orientation")) : UIImageOrientationUp;
}

rt::Ref<UIImage> imageOf(const VImage& v, double scale, UIImageOrientation orientation) {
  // Asked of the source image, because fromVips gives every bitmap a fourth byte.
  bool alpha = v.has_alpha();
  gDecodes.fetch_add(1, std::memory_order_relaxed);
  vor::RGBABitmap pixels = fromVips(v);
  if (alpha) {
    // An alpha channel that is opaque everywhere (every GIF has one) is no alpha.
    alpha = false;
    // Alpha is every fourth byte from index 3; the first one that is not 255 settles the question.
    for (size_t i = 3; i < pixels.pixels.size() && !alpha; i += 4) alpha = pixels.pixels[i] != 255;
  }
  return rt::make<UIImage>(std::move(pixels), scale, orientation, alpha);
}

}  // namespace

rt::Ref<UIImage> UIImage::imageWithData(std::string_view data, double scale) {
  try {
    std::optional<VImage> v = header(data);
    // Checked on the header, before any pixels are decoded. The product is taken in 64 bits
    // because 65535 × 65535 does not fit in an int.
    if (!v || static_cast<int64_t>(v->width()) * v->height() > kMaxPixels) return nullptr;
    return imageOf(*v, scale, orientationOf(*v));
  } catch (const vips::VError&) {
    vips_error_clear();
    return nullptr;
  }
}

rt::Ref<UIImage> UIImage::imageWithDataDecodingOnUse(std::string data, double scale) {
  if (data.empty() || !vor::ensureVips()) return nullptr;
  const char* loader = vips_foreign_find_load_buffer(data.data(), data.size());
  if (!loader) {
    vips_error_clear();
    return nullptr;
  }
  // Only a JPEG waits: it has no alpha channel, while for other formats imageOf has to scan the
  // pixels to learn whether their alpha counts.
  if (std::string_view(loader) != "VipsForeignLoadJpegBuffer") return imageWithData(data, scale);
  try {
    // Loading from a buffer reads the header only; pixels come when asked for.
    VImage v = VImage::new_from_buffer(data.data(), data.size(), "", streamed());
    if (static_cast<int64_t>(v.width()) * v.height() > kMaxPixels) return nullptr;
    auto undecoded = std::make_shared<Undecoded>();
    undecoded->width = v.width();
    undecoded->height = v.height();
    if (v.get_typeof("orientation") != 0) undecoded->orientation = fromExif(v.get_int("orientation"));
    // `v` points at the bytes of `data`, so its fields are all read before the move; pixels()
    // later opens the record's own copy.
    undecoded->data = std::move(data);
    auto out = rt::make<UIImage>();
    out->scale_ = sanitizeScale(scale);
    out->orientation_ = undecoded->orientation;
    out->undecoded_ = std::move(undecoded);
    return out;
  } catch (const vips::VError&) {
    vips_error_clear();
    return nullptr;
  }
}

// Several threads may ask at once: call_once lets one decode while the rest wait for its result.
// The pointer stays valid while an image that shares the pixels lives.
const vor::RGBABitmap* UIImage::pixels() const {
  if (pixels_ || !undecoded_) return pixels_.get();
  Undecoded& u = *undecoded_;
  std::call_once(u.once, [&u] {
    vor::RGBABitmap decoded;
    try {
      decoded = fromVips(VImage::new_from_buffer(u.data.data(), u.data.size(), "", streamed()));
    } catch (const vips::VError&) {
      vips_error_clear();
    }
    // A failed decode, or one that does not match the header, is stored as an empty bitmap. The
    // error was caught inside the lambda, so `once` counts as done and the decode is not tried
    // again.
    if (decoded.width != u.width || decoded.height != u.height) decoded = vor::RGBABitmap{};
    u.pixels = std::make_shared<const vor::RGBABitmap>(std::move(decoded));
    u.decoded = true;
  });
  return u.pixels.get();
}

// For an undecoded image this is the header's width, so asking for the size does not start a
// decode.
int UIImage::pixelWidth() const noexcept {
  if (pixels_) return pixels_->width;
  return undecoded_ ? undecoded_->width : 0;
}

int UIImage::pixelHeight() const noexcept {
  if (pixels_) return pixels_->height;
  return undecoded_ ? undecoded_->height : 0;
}

bool UIImage::isDecodedForTesting() const { return !undecoded_ || undecoded_->decoded; }

rt::Ref<UIImage> UIImage::imageWithDataFitting(std::string_view data, CGSize maxSize) {
  try {
    std::optional<VImage> v = header(data);
    if (!v || static_cast<int64_t>(v->width()) * v->height() > kMaxPixels) return nullptr;
    const UIImageOrientation orientation = orientationOf(*v);
    // `maxSize` is compared with the size as shown, so the sides trade places for a quarter turn.
    const bool turned = swapsAxes(orientation);
    const double w = turned ? v->height() : v->width(), h = turned ? v->width() : v->height();
    // The 1.0 prevents enlarging. A 4000 × 3000 image with EXIF 6 is shown as 3000 × 4000; to fit
    // 1000 × 1000, f is the smaller of 1/3 and 1/4, which gives 750 × 1000.
    const double f = std::min({1.0, maxSize.width / w, maxSize.height / h});
    // An image that fits already is decoded whole and keeps its stored orientation, unlike the
    // upright result below.
    if (!(f < 1)) return imageOf(*v, 1, orientation);
    const int tw = static_cast<int>(std::max(1.0, std::round(w * f)));
    // A thin image keeps at least one pixel: 5000 × 1 fitted to 100 × 100 has f = 0.02, and its
    // height would round to 0.
    const int th = static_cast<int>(std::max(1.0, std::round(h * f)));
    // Decoded at the size it is wanted (a JPEG's decoder skips what it would throw
    // away) and turned upright, rather than decoded whole and scaled after.
    VImage t = thumbnailImage(data, tw, th);
    return imageOf(t, 1, UIImageOrientationUp);
  } catch (const vips::VError&) {
    vips_error_clear();
    return nullptr;
  }
}

UIImageOrientation UIImage::orientationOfData(std::string_view data) {
  try {
    std::optional<VImage> v = header(data);
    return v ? orientationOf(*v) : UIImageOrientationUp;
  } catch (const vips::VError&) {
    vips_error_clear();
    return UIImageOrientationUp;
  }
}

// No kMaxPixels check here: the size is reported even for an image the decoding methods would
// refuse.
std::optional<UIImage::Header> UIImage::headerOfData(std::string_view data) {
  try {
    std::optional<VImage> v = header(data);
    if (!v) return std::nullopt;
    return Header{v->width(), v->height(), orientationOf(*v)};
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

// The size as shown, in pixels: 40 × 30 stored with orientation Right gives 30 × 40.
CGSize UIImage::Header::size() const {
  double w = static_cast<double>(pixelWidth), h = static_cast<double>(pixelHeight);
  if (swapsAxes(orientation)) std::swap(w, h);
  return {w, h};
}

uint64_t UIImage::decodesForTesting() { return gDecodes.load(std::memory_order_relaxed); }

// 0 means that no header could be read; a count above kMaxPixels is returned as it is.
int64_t UIImage::pixelCountOfData(std::string_view data) {
  try {
    std::optional<VImage> v = header(data);
    return v ? static_cast<int64_t>(v->width()) * v->height() : 0;
  } catch (const vips::VError&) {
    vips_error_clear();
    return 0;
  }
}

rt::Ref<UIImage> UIImage::imageWithData(const std::vector<uint8_t>& data, double scale) {
  return imageWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), scale);
}

rt::Ref<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
  auto data = vor::readNamedFile(path, kMaxFileBytes);
  if (!data) return nullptr;
  const std::string stem = std::filesystem::path(path).stem().string();
  double scale = 1;
  if (stem.ends_with("@2x")) scale = 2;
  if (stem.ends_with("@3x")) scale = 3;
  return imageWithData(*data, scale);
}

rt::Ref<UIImage> UIImage::imageWithBitmap(vor::RGBABitmap pixels, double scale,
                                          UIImageOrientation orientation, bool hasAlpha) {
  if (!consistent(pixels)) return nullptr;
  return rt::make<UIImage>(std::move(pixels), scale, orientation, hasAlpha);
}

// Copies no pixels: both images point at the same bitmap or the same undecoded record, and a
// decode asked for through either serves both. Without `hasAlpha` the source's flag carries over.
rt::Ref<UIImage> UIImage::imageWithImage(const UIImage& image, double scale, UIImageOrientation orientation,
                                         std::optional<bool> hasAlpha) {
  auto out = rt::make<UIImage>();
  out->pixels_ = image.pixels_;
  out->undecoded_ = image.undecoded_;
  out->scale_ = sanitizeScale(scale);
  out->orientation_ = orientation;
  out->hasAlpha_ = hasAlpha.value_or(image.hasAlpha_);
  return out;
}

void UIImage::setResourceDirectory(std::string directory) {
  std::lock_guard<std::mutex> lock(gResourceMutex);
  resourceDir() = std::move(directory);
}

std::string UIImage::resourceDirectory() {
  std::lock_guard<std::mutex> lock(gResourceMutex);
  return resourceDir();
}

rt::Ref<UIImage> UIImage::imageNamed(std::string_view name) {
  // A copy taken under the lock, so the file work below runs without holding it.
  const std::string dir = resourceDirectory();
  if (dir.empty() || name.empty()) return nullptr;
  const std::filesystem::path rel(name);
  if (rel.is_absolute()) return nullptr;
  // With absolute paths refused above, rejecting ".." keeps the name from climbing out of the
  // resource directory.
  for (const auto& part : rel) {
    if (part == "..") return nullptr;
  }
  std::string stem = rel.filename().string();
  std::string ext = ".png";
  const std::string given = rel.extension().string();
  for (const char* known : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic"}) {
    if (given == known) {
      ext = given;
      stem.resize(stem.size() - given.size());
    }
  }
  const std::filesystem::path folder = std::filesystem::path(dir) / rel.parent_path();
  for (const char* suffix : {"@3x", "@2x", ""}) {
    const std::filesystem::path candidate = folder / (stem + suffix + ext);
    std::error_code ec;
    // The error_code form treats a path that cannot be examined as absent instead of throwing.
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    if (auto image = imageWithContentsOfFile(candidate.string())) return image;
  }
  return nullptr;
}

rt::Ref<UIImage> UIImage::imageNamed(std::string_view name, std::string_view fallbackName) {
  if (auto image = imageNamed(name)) return image;
  return imageNamed(fallbackName);
}

// In points and as shown: 300 × 200 pixels at scale 2 are 150 × 100 points, and 100 × 150 when
// turned Right.
CGSize UIImage::size() const {
  double w = pixelWidth() / scale_;
  double h = pixelHeight() / scale_;
  if (swapsAxes(orientation_)) std::swap(w, h);
  return {w, h};
}

// May decode on first use. The reference is to shared pixels or to one static empty bitmap, so it
// must not be kept longer than the image.
const vor::RGBABitmap& UIImage::bitmap() const {
  static const vor::RGBABitmap kEmpty;
  const vor::RGBABitmap* p = pixels();
  return p ? *p : kEmpty;
}

vor::RGBABitmap UIImage::orientedBitmap() const {
  if (empty()) return {};
  if (orientation_ == UIImageOrientationUp) return bitmap();
  if (!vor::ensureVips()) return {};
  try {
    return fromVips(oriented(bitmap(), orientation_));
  } catch (const vips::VError&) {
    vips_error_clear();
    return {};
  }
}

// An upright image shares its pixels with the result and stays undecoded if it was. Otherwise the
// pixels are turned into a new bitmap, and null means that there was nothing to turn or that
// turning failed.
rt::Ref<UIImage> UIImage::normalizedImage() const {
  if (orientation_ == UIImageOrientationUp) return imageWithImage(*this, scale_, UIImageOrientationUp);
  vor::RGBABitmap up = orientedBitmap();
  if (up.empty()) return nullptr;
  return rt::make<UIImage>(std::move(up), scale_, UIImageOrientationUp, hasAlpha_);
}

rt::Ref<UIImage> UIImage::imageScaledToSize(CGSize pointSize, double scale) const {
  if (empty() || !vor::ensureVips()) return nullptr;
  // An unusable `scale` falls back to the image's own. 50 points at scale 2 ask for 100 pixels,
  // and the result carries scale 2.
  const double s = scale > 0 && std::isfinite(scale) ? scale : scale_;
  const auto pixels = [&](double points) {
    double p = std::isfinite(points) ? std::round(points * s) : 1;
    return static_cast<int>(std::clamp(p, 1.0, 65535.0));
  };
  const int tw = pixels(pointSize.width);
  const int th = pixels(pointSize.height);
  if (static_cast<int64_t>(tw) * th > kMaxPixels) return nullptr;
  // Scales straight from the JPEG data while the full pixels do not exist, and leaves them
  // undecoded. If another thread finishes decoding just after this check, the result still holds,
  // since the data is unchanged.
  if (undecoded_ && !undecoded_->decoded && orientation_ == undecoded_->orientation) {
    try {
      return rt::make<UIImage>(thumbnail(undecoded_->data, tw, th), s, UIImageOrientationUp, hasAlpha_);
    } catch (const vips::VError&) {
      vips_error_clear();
      return nullptr;
    }
  }
  try {
    VImage v = oriented(bitmap(), orientation_);
    if (tw != v.width() || th != v.height()) {
      // Alpha-weighted, so transparent pixels lend no colour to their neighbours.
      v = v.premultiply();
      // Each axis has its own factor, so proportions may change: 200 × 100 to 50 × 50 uses 0.25
      // across and 0.5 down.
      v = v.resize(static_cast<double>(tw) / v.width(),
                   VImage::option()->set("vscale", static_cast<double>(th) / v.height()));
      // The resampler may round a size one pixel off; settle on exactly the target.
      if (v.width() != tw || v.height() != th) {
        v = v.embed(0, 0, std::max(tw, v.width()), std::max(th, v.height()),
                    VImage::option()->set("extend", VIPS_EXTEND_COPY))
                .extract_area(0, 0, tw, th);
      }
      // Premultiplying produced floating-point samples, so after dividing the alpha out again the
      // image returns to 8 bits.
      v = v.unpremultiply().cast(VIPS_FORMAT_UCHAR);
    }
    return rt::make<UIImage>(fromVips(v), s, UIImageOrientationUp, hasAlpha_);
  } catch (const vips::VError&) {
    vips_error_clear();
    return nullptr;
  }
}

// The rectangle is in pixels of the upright image, not in points.
rt::Ref<UIImage> UIImage::imageCroppedToRect(CGRect r) const {
  if (empty()) return nullptr;
  // A negative size is folded to the other side: x = 10 with width -4 becomes x = 6 with width 4.
  if (r.size.width < 0) r.origin.x += r.size.width, r.size.width = -r.size.width;
  if (r.size.height < 0) r.origin.y += r.size.height, r.size.height = -r.size.height;
  if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
      !std::isfinite(r.size.height)) {
    return nullptr;
  }
  int w = pixelWidth(), h = pixelHeight();
  if (swapsAxes(orientation_)) std::swap(w, h);
  // Widens to whole pixels, then limits to the image: x = 1.2 with width 2 spans 1.2 to 3.2 and
  // takes pixels 1 to 3. A rectangle wholly outside leaves nothing and gives null.
  const double x0 = std::max(0.0, std::floor(r.origin.x));
  const double y0 = std::max(0.0, std::floor(r.origin.y));
  const double x1 = std::min<double>(w, std::ceil(r.origin.x + r.size.width));
  const double y1 = std::min<double>(h, std::ceil(r.origin.y + r.size.height));
  if (x1 <= x0 || y1 <= y0) return nullptr;
  if (!vor::ensureVips()) return nullptr;
  try {
    VImage v = oriented(bitmap(), orientation_)
                   .extract_area(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                 static_cast<int>(y1 - y0));
    return rt::make<UIImage>(fromVips(v), scale_, UIImageOrientationUp, hasAlpha_);
  } catch (const vips::VError&) {
    vips_error_clear();
    return nullptr;
  }
}

rt::Ref<UIImage> UIImage::imageRotatedByQuarterTurns(int quarterTurns) const {
  if (empty() || !vor::ensureVips()) return nullptr;
  // In C++ the remainder keeps the sign, so 4 is added: -1 becomes 3, a clockwise turn of 270
  // degrees, and 5 becomes 1.
  const int turns = ((quarterTurns % 4) + 4) % 4;
  try {
    VImage v = oriented(bitmap(), orientation_);
    if (turns == 1) v = v.rot90();
    if (turns == 2) v = v.rot180();
    if (turns == 3) v = v.rot270();
    return rt::make<UIImage>(fromVips(v), scale_, UIImageOrientationUp, hasAlpha_);
  } catch (const vips::VError&) {
    vips_error_clear();
    return nullptr;
  }
}

void UIImage::drawInRect(CGRect rect) const {
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context || empty() || !(rect.size.width > 0) || !(rect.size.height > 0)) return;
  // An upright image draws from its own pixels, not a copy of them.
  cairo_surface_t* surface = orientation_ == UIImageOrientationUp ? vor::surfaceFromBitmap(bitmap())
                                                                  : vor::surfaceFromBitmap(orientedBitmap());
  if (!surface) return;
  cairo_t* cr = context->cairo();
  cairo_save(cr);
  // The clip is needed because the padded source covers the whole plane: without it cairo_paint
  // would smear the edge pixels over everything around the rectangle.
  cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_clip(cr);
  cairo_translate(cr, rect.origin.x, rect.origin.y);
  // Maps bitmap pixels to the rectangle: 200 pixels drawn 50 units wide scale by 0.25. The image's
  // own scale plays no part here, only in drawAtPoint through size().
  cairo_scale(cr, rect.size.width / cairo_image_surface_get_width(surface),
              rect.size.height / cairo_image_surface_get_height(surface));
  cairo_set_source_surface(cr, surface, 0, 0);
  // Edge pixels extend outwards, so a stretched image does not fade at its border.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  // Besides undoing the clip and transform, this removes the surface as the context's source, so
  // the reference released next is not kept alive by the context.
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

void UIImage::drawAtPoint(CGPoint point) const {
  const CGSize s = size();
  drawInRect({point, s});
}

std::optional<std::vector<uint8_t>> UIImageJPEGRepresentation(const UIImage* image, double quality) {
  if (!image || image->empty() || !vor::ensureVips()) return std::nullopt;
  const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 1.0;
  try {
    VImage v = oriented(image->bitmap(), image->imageOrientation());
    // JPEG has no alpha: transparent areas are blended onto black, while for an image without
    // alpha the fourth band is simply dropped.
    v = image->hasAlpha() ? v.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0}))
                                .cast(VIPS_FORMAT_UCHAR)
                          : v.extract_band(0, VImage::option()->set("n", 3));
    return encode(".jpg", v,
                  VImage::option()
                      ->set("Q", std::max(1, static_cast<int>(std::lround(q * 100))))
                      ->set("strip", true));
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> UIImagePNGRepresentation(const UIImage* image) {
  if (!image || image->empty() || !vor::ensureVips()) return std::nullopt;
  try {
    VImage v = oriented(image->bitmap(), image->imageOrientation());
    // The fourth band is written only when the image's alpha counts; otherwise the PNG has three
    // bands.
    if (!image->hasAlpha()) v = v.extract_band(0, VImage::option()->set("n", 3));
    // Stripping metadata loses no orientation, because the pixels were already turned upright.
    return encode(".png", v, VImage::option()->set("strip", true));
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}
