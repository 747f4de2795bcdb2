// A page's bitmap: an image kept by the native view plugin, filled from a file, Base64
// text or a web view's picture, saved as PNG or JPEG, and freed to a file and reloaded.
//
// States: none; file-backed (no image in memory, `autoLoadResPath` set: reading
// `imgObj` loads it); in memory and saved; in memory and newer than any file
// (`imgObjNeedBackup`). Images are immutable (UIImage), so the background save encodes
// the very image it took while the page goes on.
//
// Result codes of the operations: 0 success; 1 the target exists and overwriting is
// off; 9 not a data URL or not Base64; 10 not an image; 11 no image; 12 no encoded
// data (or an unknown format, or a clip outside the image); 14 the image would take the
// bitmaps past `kMaxTotalPixels`; -4 no file; -5 reading or writing failed.
//
// Pixels: the images all bitmaps of the process hold in memory count against
// `kMaxTotalPixels` together (a recycled bitmap's image counts again once it is read
// back; one read back over the bound stays on file and reads as no image). Data is
// measured from its header before it is decoded.
//
// Threads: `uuid` and `createId` are fixed before the bitmap is shared. The image state
// is locked, so every method may be called from any thread; `load` reads on the core's
// background runner and changes the bitmap on the main thread, then calls back there.
// `saveToFile` and `recycle` block while they encode and write. The bitmap's own
// temporary file (written by `recycle`) is removed when the bitmap goes.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/KXObject.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIImage.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXBitmapObj : public KXObject {
  RT_DECLARE(KXBitmapObj)

  enum Format { kFormatPNG = 0, kFormatJPEG = 1 };

  KXBitmapObj() = default;
  ~KXBitmapObj() override;

  // `initWithPath:` — the file at `sysPath`, else its variant for the main screen's
  // scale, backs the bitmap when it exists; nothing is read yet.
  static rt::Ref<KXBitmapObj> initWithPath(const std::optional<std::string>& sysPath);

  // Ids: set once, before the bitmap is shared. `createId` is absent when the page gave
  // no text.
  std::optional<std::string> uuid;
  std::optional<std::string> createId;

  // The image, loaded back from `autoLoadResPath` when it is not in memory (which
  // clears `imgObjNeedBackup`); null when there is none.
  rt::Ref<UIImage> imgObj();
  // Whether imgObj has its image at hand (reads nothing); false when it would read one.
  bool imgObjInMemory() const;
  // A different image marks the bitmap as newer than its file. False, and nothing
  // changed, when it would take the bitmaps past `kMaxTotalPixels`.
  bool setImgObj(rt::Ref<UIImage> image);
  bool imgObjNeedBackup() const;
  std::optional<std::string> autoLoadResPath() const;
  // "gif", "tiff", "webp", "png", "jpeg" of the last file loaded, or nothing.
  std::optional<std::string> imageType() const;

  // `load:result:`; `result` runs on the main thread. A failure keeps the image and the
  // type word as they were.
  void load(const std::string& sysPath, std::function<void(int)> result);
  // `loadBase64Data:` — a data URL ("data:...;base64,...") or bare Base64 text.
  int loadBase64Data(const std::string& text);
  // `saveToFile:isOverwrite:format:quality:hasClip:clipRect:metaData:`. `clipRect` is
  // in points; `metaData`, when given, receives {"path", "w", "h", "size"}. The file is
  // written through the sandbox's door (charged to its disk budget): a refused write is
  // -5, and `why`, when given, says why.
  int saveToFile(const std::string& sysPath, bool overwrite, int format, double quality, bool hasClip,
                 CGRect clipRect, vor::Json* metaData, std::string* why = nullptr);
  // Frees the image, writing it first to the bitmap's own temporary file when it is
  // newer than its file; a failed write keeps it.
  void recycle();
  // "data:image/<type>;base64,<data>": PNG data for type "png", else JPEG (quality 0.5)
  // named "jpeg"; nothing without an encodable image.
  std::optional<std::string> toBase64Data();
  // {"__id__": uuid, "id": createId or null}; nothing without a uuid.
  std::optional<vor::Json> toJSON() const;

  // The type word of file data, from its first byte (see the header comment of
  // `imageType`).
  static std::optional<std::string> contentTypeForImageData(std::string_view data);

  // Decoded, an image costs four bytes a pixel: 64 million are 256 MB, a quarter of
  // what a phone lets an application hold before the system ends it, and four photos
  // of a 16-megapixel camera.
  static constexpr int64_t kMaxTotalPixels = 64'000'000;
  static constexpr int kTooManyPixels = 14;
  // Loads, saves and blank checks of bitmaps wait in one bounded queue: at most
  // kMaxQueuedJobs running or waiting; past that the call is refused at once (-99, with
  // the queue's reason; a load's result hears kQueueFull).
  static constexpr size_t kMaxQueuedJobs = 16;
  static constexpr int kQueueFull = -99;
  static vor::BoundedQueue& workQueue();
  // The pixels all bitmaps hold now.
  static int64_t pixelsHeld();
  // Another bound, so a test need not decode 256 MB; 0 < pixels.
  static void setMaxTotalPixelsForTesting(int64_t pixels);

 private:
  void removeOwnTempFile();
  // Makes `image` the bitmap's (mutex_ held) if the bound allows it.
  bool holdLocked(rt::Ref<UIImage> image);

  mutable std::mutex mutex_;
  rt::Ref<UIImage> image_;
  // The pixels `image_` counts against the bound.
  int64_t held_ = 0;
  bool needBackup_ = false;
  std::optional<std::string> autoLoadResPath_;
  std::optional<std::string> imageType_;
  // The file `recycle` made, removed with the bitmap.
  std::optional<std::string> ownTempFile_;
};
