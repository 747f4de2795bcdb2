/*
 * Holds a page's bitmap image in memory and can trade it for a file: it loads from a path or
 * base64 text, saves, and on recycling writes unsaved pixels to a temporary file from which the
 * image is read back on demand. Each object guards its image, paths and backup flag with `mutex_`;
 * a process-wide count of held pixels, behind a second mutex, bounds all bitmaps together. New
 * images are first checked with fits() from their encoded data, and then taken by holdLocked(),
 * whose answer is the binding one.
 */
#include "plugins/nativeobj/KXBitmapObj.h"

#include <cmath>
#include <filesystem>

#include "core/engine/KWPathUtil.h"
#include "core/app/LMRCore.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/NamedFile.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/ui/UIScreen.h"

RT_DEFINE(KXBitmapObj, KXObject, [](auto&) {})

namespace {

int mainScreenScale() { return static_cast<int>(UIScreen::mainScreen()->scale()); }

bool fileExists(const std::string& path) {
  // With the error code the call does not throw; a path that cannot be examined counts as no file,
  // and so does a folder.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The file itself, else its variant for the main screen.
std::optional<std::string> existingPath(const std::string& path, int screenScale) {
  if (fileExists(path)) return path;
  std::string variant = KWPathUtil::getRetainPath(path, screenScale);
  if (variant != path && fileExists(variant)) return variant;
  return std::nullopt;
}

std::optional<std::string> readFile(const std::string& path) {
  auto data = vor::readNamedFile(path, UIImage::kMaxFileBytes);
  if (!data) return std::nullopt;
  return std::move(*data);
}

double scaleOfPath(const std::string& path) {
  std::string stem = std::filesystem::path(path).stem().string();
  if (stem.ends_with("@2x")) return 2;
  if (stem.ends_with("@3x")) return 3;
  return 1;
}

int scaleOf(const UIImage& image) { return static_cast<int>(image.scale()); }

// The pixels of every bitmap's image, process-wide.
std::mutex gPixelsMutex;
int64_t gPixelsHeld = 0;
int64_t gMaxPixels = KXBitmapObj::kMaxTotalPixels;

// The width is widened before the multiplication, so the product is formed in 64 bits. No image
// counts as 0 pixels.
int64_t pixelsOf(const UIImage* image) {
  return image ? static_cast<int64_t>(image->pixelWidth()) * image->pixelHeight() : 0;
}

// Trades `from` held pixels for `to`; false when that would pass the bound.
bool tradePixels(int64_t from, int64_t to) {
  std::lock_guard<std::mutex> g(gPixelsMutex);
  // Only growth can be refused. With 100 pixels held in all and a bound of 120, trading 30 for 60
  // would make 130 and fails; shrinking passes even when the total is above a lowered bound.
  if (to > from && gPixelsHeld - from + to > gMaxPixels) return false;
  gPixelsHeld += to - from;
  return true;
}

// Whether data of `pixels` may still become a bitmap's image in place of `held`.
bool fits(int64_t pixels, int64_t held) {
  std::lock_guard<std::mutex> g(gPixelsMutex);
  // Reserves nothing: another bitmap may take the room right after, so a later tradePixels() can
  // still refuse. Its use is to turn down large data before it is decoded.
  return pixels <= held || gPixelsHeld - held + pixels <= gMaxPixels;
}

}  // namespace

// No reference is left at this point, so `mutex_` is not needed; the pixels still have to go back
// to the process-wide count.
KXBitmapObj::~KXBitmapObj() {
  removeOwnTempFile();
  tradePixels(held_, 0);
}

int64_t KXBitmapObj::pixelsHeld() {
  std::lock_guard<std::mutex> g(gPixelsMutex);
  return gPixelsHeld;
}

void KXBitmapObj::setMaxTotalPixelsForTesting(int64_t pixels) {
  std::lock_guard<std::mutex> g(gPixelsMutex);
  gMaxPixels = pixels;
}

// The caller holds `mutex_`, and the pixel mutex is taken inside it, so the two must not be locked
// the other way round. On refusal the old image and its count stay as they were; a null image
// always fits.
bool KXBitmapObj::holdLocked(rt::Ref<UIImage> image) {
  int64_t n = pixelsOf(image.get());
  if (!tradePixels(held_, n)) return false;
  held_ = n;
  image_ = std::move(image);
  return true;
}

void KXBitmapObj::removeOwnTempFile() {
  if (!ownTempFile_) return;
  (void)vor::SandboxFolder::removePath(*ownTempFile_);
  ownTempFile_.reset();
}

// Only notes which file to use; imgObj() reads and decodes it on first need. When no file is found
// there is no path, and the bitmap starts out empty.
rt::Ref<KXBitmapObj> KXBitmapObj::initWithPath(const std::optional<std::string>& sysPath) {
  auto bitmap = rt::make<KXBitmapObj>();
  if (sysPath) bitmap->autoLoadResPath_ = existingPath(*sysPath, mainScreenScale());
  return bitmap;
}

std::optional<std::string> KXBitmapObj::contentTypeForImageData(std::string_view data) {
  if (data.empty()) return std::nullopt;
  switch (static_cast<uint8_t>(data[0])) {
    case 0x47: return "gif";
    case 0x49:
    case 0x4D: return "tiff";
    case 0x89: return "png";
    case 0xFF: return "jpeg";
    // RIFF is a container that other formats use too, so the first byte is not enough here. The
    // length is checked first, because the form type sits in bytes 8 to 11.
    case 0x52:
      if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") return "webp";
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Reads the image back from its file if it is not in memory, with `mutex_` held throughout, so
// other users of this bitmap wait for the decoding. When reading fails or the pixel bound is
// reached, it returns null and the next call tries again.
rt::Ref<UIImage> KXBitmapObj::imgObj() {
  std::lock_guard<std::mutex> g(mutex_);
  if (!image_ && autoLoadResPath_) {
    auto data = readFile(*autoLoadResPath_);
    if (data && fits(UIImage::pixelCountOfData(*data), held_) &&
        holdLocked(UIImage::imageWithData(*data, scaleOfPath(*autoLoadResPath_)))) {
      // holdLocked() also accepts a null image from failed decoding, hence the check. An image
      // that came from its file needs no backup.
      if (image_) needBackup_ = false;
    }
  }
  return image_;
}

bool KXBitmapObj::setImgObj(rt::Ref<UIImage> image) {
  std::lock_guard<std::mutex> g(mutex_);
  // Setting the same image again must not mark it as changed, or recycling would write it out for
  // nothing.
  if (image_ == image) return true;
  if (!holdLocked(std::move(image))) return false;
  needBackup_ = true;
  return true;
}

bool KXBitmapObj::imgObjInMemory() const {
  std::lock_guard<std::mutex> g(mutex_);
  // Also true without a path: there is then nothing that could still be loaded.
  return image_ || !autoLoadResPath_;
}

bool KXBitmapObj::imgObjNeedBackup() const {
  std::lock_guard<std::mutex> g(mutex_);
  return needBackup_;
}

std::optional<std::string> KXBitmapObj::autoLoadResPath() const {
  std::lock_guard<std::mutex> g(mutex_);
  return autoLoadResPath_;
}

std::optional<std::string> KXBitmapObj::imageType() const {
  std::lock_guard<std::mutex> g(mutex_);
  return imageType_;
}

// Finds, reads and decodes the file on the work queue, then installs the image on the main thread
// and reports there. The job holds a reference, so the bitmap outlives the load. A failed load
// leaves the earlier image, path and type in place.
void KXBitmapObj::load(const std::string& sysPath, std::function<void(int)> result) {
  rt::Ref<KXBitmapObj> self(this);
  int screenScale = mainScreenScale();
  // A page may load bitmaps one after another: they wait in the bitmaps' own queue.
  auto refused = result;
  // The callback is moved into the job, so the copy made above is what remains for reporting a
  // full queue.
  bool taken = KXBitmapObj::workQueue().tryAsync([self, sysPath, screenScale, result = std::move(result)] {
    std::optional<std::string> path = existingPath(sysPath, screenScale);
    int code = 0;
    rt::Ref<UIImage> image;
    std::optional<std::string> type;
    if (!path) {
      code = -4;
    } else if (auto data = readFile(*path)) {
      type = contentTypeForImageData(*data);
      int64_t held;
      {
        // Locked just long enough to read the count, so the bitmap stays usable while the image is
        // decoded.
        std::lock_guard<std::mutex> g(self->mutex_);
        held = self->held_;
      }
      if (!fits(UIImage::pixelCountOfData(*data), held)) {
        code = kTooManyPixels;
      } else {
        image = UIImage::imageWithData(*data, scaleOfPath(*path));
        if (!image) code = 10;
      }
    } else {
      code = -5;
    }
    LMRCore::runInMainThread([self, path, code, image, type, result]() mutable {
      if (image) {
        std::lock_guard<std::mutex> g(self->mutex_);
        // Asked again because other bitmaps may have taken the room since fits() was checked on
        // the queue.
        if (self->holdLocked(image)) {
          self->autoLoadResPath_ = path;
          self->needBackup_ = false;
          self->imageType_ = type;
        } else {
          code = kTooManyPixels;
        }
      }
      // Called after the lock is released: the mutex is not recursive, and a callback that used
      // this bitmap would otherwise block itself.
      if (result) result(code);
    });
  });
  // In this case the callback runs on the caller's own thread, before load() returns.
  if (!taken && refused) refused(kQueueFull);
}

vor::BoundedQueue& KXBitmapObj::workQueue() {
  // Never deleted, so no destructor runs at process exit while jobs may still be using the queue.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("bitmap loads and saves", vor::processorCount(), kMaxQueuedJobs);
  return *q;
}

int KXBitmapObj::loadBase64Data(const std::string& text) {
  std::string_view b64 = text;
  if (b64.starts_with("data:")) {
    size_t at = b64.find(";base64,");
    if (at == std::string_view::npos) return 9;
    // 8 is the length of ";base64,": in "data:image/png;base64,AAAA" it is found at 14, so the
    // data begins at 22. Text without the "data:" prefix is taken as plain base64.
    b64 = b64.substr(at + 8);
  }
  auto data = vor::base64Decode(b64);
  if (!data) return 9;
  int64_t held;
  {
    std::lock_guard<std::mutex> g(mutex_);
    held = held_;
  }
  if (!fits(UIImage::pixelCountOfData(*data), held)) return kTooManyPixels;
  rt::Ref<UIImage> image = UIImage::imageWithData(*data);
  if (!image) return 10;
  return setImgObj(std::move(image)) ? 0 : kTooManyPixels;
}

// Encodes the current image, cropped if asked, and writes it to a file. Returns 0 on success, 1 if
// the file exists and may not be replaced, 11 without an image, 12 when cropping or encoding fails
// or the format is unknown, and -5 when writing fails, with the reason in `why` if given.
// `quality` matters only for JPEG.
int KXBitmapObj::saveToFile(const std::string& sysPath, bool overwrite, int format, double quality, bool hasClip,
                            CGRect clipRect, vor::Json* metaData, std::string* why) {
  rt::Ref<UIImage> taken = imgObj();
  if (!taken) return 11;
  // The file written is the scale variant for a scaled image: that is the one an
  // overwrite would replace.
  std::string path = scaleOf(*taken) > 1 ? KWPathUtil::getRetainPath(sysPath, scaleOf(*taken)) : sysPath;
  if (!overwrite && fileExists(path)) return 1;
  std::string parent = std::filesystem::path(sysPath).parent_path().string();
  if (!parent.empty()) (void)KWPathUtil::ensureDirExist(parent);
  rt::Ref<UIImage> image = taken;
  CGSize size = taken->size();
  bool whole = clipRect.origin.x == 0 && clipRect.origin.y == 0 && clipRect.size.width == size.width &&
               clipRect.size.height == size.height;
  if (hasClip && !whole) {
    double s = taken->scale();
    // The clip is in points and the crop in pixels: at scale 2, a clip at 10,10 of 50 by 50
    // becomes 20,20 and 100 by 100.
    image = taken->imageCroppedToRect(CGRectMake(clipRect.origin.x * s, clipRect.origin.y * s,
                                                 clipRect.size.width * s, clipRect.size.height * s));
    if (!image) return 12;
  }
  std::optional<std::vector<uint8_t>> data;
  if (format == kFormatJPEG) {
    data = UIImageJPEGRepresentation(image.get(), quality);
  } else if (format == kFormatPNG) {
    data = UIImagePNGRepresentation(image.get());
  } else {
    return 12;
  }
  if (!data || data->empty()) return 12;
  std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  if (auto written = vor::SandboxFolder::writePath(path, bytes); !written) {
    if (why) *why = written.error().message;
    return -5;
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    // What was written is the bitmap's current image only if the page did not change
    // it meanwhile; otherwise the newer image still needs its backup.
    if (image_ == taken) {
      if (!hasClip) autoLoadResPath_ = path;
      needBackup_ = false;
    }
  }
  if (metaData) {
    // Describes the image as written: the size in points after any cropping, the encoded length in
    // bytes, and the path that was really used, including the scale variant.
    CGSize points = image->size();
    *metaData = {{"path", "file://" + path}, {"w", points.width}, {"h", points.height}, {"size", data->size()}};
  }
  return 0;
}

// Frees the image's memory. An image that needs a backup is first written as PNG to the bitmap's
// own temporary file, with the lock released during encoding and writing; if that fails, the image
// stays in memory. One that needs none goes straight to the release at the end.
void KXBitmapObj::recycle() {
  std::unique_lock<std::mutex> g(mutex_);
  if (needBackup_) {
    if (!image_) return;
    // This reference keeps the pixels alive while the lock is released, and later tells whether
    // the image was replaced meanwhile.
    rt::Ref<UIImage> taken = image_;
    std::optional<std::string> target = ownTempFile_;
    g.unlock();
    auto data = UIImagePNGRepresentation(taken.get());
    if (!data || data->empty()) return;
    // Always the bitmap's own file: the file it was loaded from is the page's (maybe
    // read-only, maybe another format) and is never overwritten behind its back.
    std::optional<std::string> reserved;
    if (!target) {
      reserved = KWPathUtil::uniqueFileNameWithPrefix("bitmap_", "png", KWPathUtil::runtimeTmpPath(), true);
      if (!reserved) return;
      target = reserved;
    }
    // scaleOfPath() reads the scale off the file name on reloading, so a scaled image must be
    // stored under its variant name.
    if (scaleOf(*taken) > 1) target = KWPathUtil::getRetainPath(*target, scaleOf(*taken));
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    bool written = vor::SandboxFolder::writePath(*target, bytes).ok();
    // The reserved file is removed when the write failed or when the scale variant was written in
    // its place.
    if (reserved && (!written || *reserved != *target)) (void)vor::SandboxFolder::removePath(*reserved);
    if (!written) return;
    g.lock();
    if (ownTempFile_ && *ownTempFile_ != *target) (void)vor::SandboxFolder::removePath(*ownTempFile_);
    // Recorded before the check below, so the file is reused by a later recycle or removed by the
    // destructor even when a newer image stays.
    ownTempFile_ = target;
    // The page set another image while this one was written: keep that one.
    if (image_ != taken) return;
    autoLoadResPath_ = target;
  }
  // Gives the pixels back to the process-wide count; shrinking to 0 cannot be refused.
  holdLocked(nullptr);
  needBackup_ = false;
}

std::optional<std::string> KXBitmapObj::toBase64Data() {
  rt::Ref<UIImage> image = imgObj();
  if (!image) return std::nullopt;
  // Only a bitmap whose recorded type is "png" is encoded as PNG; another type, or none, gives
  // JPEG at quality 0.5.
  bool png = imageType() == std::optional<std::string>("png");
  auto data = png ? UIImagePNGRepresentation(image.get()) : UIImageJPEGRepresentation(image.get(), 0.5);
  if (!data || data->empty()) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  // The type named is the one encoded, never the type word of a file in another format.
  return std::string("data:image/") + (png ? "png" : "jpeg") + ";base64," + vor::base64Encode(bytes);
}

std::optional<vor::Json> KXBitmapObj::toJSON() const {
  // Without a uuid there is nothing to refer to the object by, so it has no JSON form; a missing
  // `createId` just gives a null "id".
  if (!uuid) return std::nullopt;
  return vor::Json{{"__id__", *uuid}, {"id", createId ? vor::Json(*createId) : vor::Json(nullptr)}};
}
