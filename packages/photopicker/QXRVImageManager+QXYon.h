// What the runtime adds to the photo picker's shared image manager: the slots the
// gallery, the camera and the runtime's picker and editor pages share (the option of
// the call in progress, the crop callbacks, the crop editor's starting image, the
// original-only flag, the exporting video's file name), and the export of a picked
// library video into the option's save folder.
//
// Export names: "<base>_compressMedium.mp4" when the option compresses videos, else
// "<base>_origin.mp4", where <base> is the library file name up to its first "."; a
// name without "." gives "<milliseconds since 1970><0-99>" instead. Legacy assets give
// "<base>_compressed.mp4". The folder is the option's save path ("_doc/" without one),
// through KWPathUtil's write gate; a file of the same name is replaced, so the same
// video picked twice exports twice. A copy keeps the original's bytes whatever their
// container; a compression is a real MPEG-4 made by the core's compressor.
//
// Each export works with the file name and the option it started with, so exports may
// overlap (the slots still show the latest, for their readers).
//
// Threads: the slots may be read and set from any thread (locked). The export entries
// return at once; success and failure are called once, on the thread that ends the
// export: the library's background thread, the compressor's worker, the export
// session's worker, or the main thread after a composition was converted.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "packages/photopicker/AVAssetExportSession.h"
#include "packages/photopicker/KXGalleryOption.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/NSError.h"
#include "platform/media/AVAsset.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIViewController.h"

// The export's error domain and code for an asset that cannot be exported.
inline constexpr char kQXGalleryErrorDomain[] = "gallery";
inline constexpr long kQXGalleryExportErrorCode = -100;

class QXRVImageManagerAdditions {
 public:
  using Success = std::function<void(const std::string&)>;
  using Failure = std::function<void(const std::string&, rt::Ref<NSError>)>;
  using CropSuccess = std::function<void(rt::Ref<UIImage>)>;
  using CropFail = std::function<void(rt::Ref<NSError>)>;
  using CropCancel = std::function<void(rt::Ref<UIViewController>)>;

  // The additions of `QXRVImageManager::manager()`.
  static QXRVImageManagerAdditions& shared();

  rt::Ref<KXGalleryOption> option() const;
  void setOption(rt::Ref<KXGalleryOption> option);
  CropSuccess cropSuccessCallback() const;
  void setCropSuccessCallback(CropSuccess f);
  CropFail cropFailCallback() const;
  void setCropFailCallback(CropFail f);
  // The callback, cleared from the slot in the same step (so a callback that a new
  // opener sets meanwhile is neither lost nor called for the old crop).
  CropSuccess takeCropSuccessCallback();
  CropFail takeCropFailCallback();
  CropCancel cropCancelCallback() const;
  void setCropCancelCallback(CropCancel f);
  rt::Ref<UIImage> originalEditImage() const;
  void setOriginalEditImage(rt::Ref<UIImage> image);
  bool originImageOnly() const;
  void setOriginImageOnly(bool on);
  std::string filename() const;
  void setFilename(std::string filename);

  // `asset` is a library asset (PHAsset) or a legacy one (ALAsset); anything else is
  // ignored, no closure called.
  void getVideoOutputPathWithAsset(const rt::Ref<rt::Object>& asset, Success success, Failure failure);
  void getVideoOutputPathWithAssetCompletion(const rt::Ref<rt::Object>& asset, Success success);
  void getVideoOutputPathWithAssetPresetName(const rt::Ref<rt::Object>& asset, const std::string& presetName,
                                             Success success, Failure failure);
  // Names and writes the output of a file asset (compressed or copied).
  void qxExportAssetVideo(const rt::Ref<AVAsset>& asset, Success success, Failure failure);
  // Renders a composition into "<random>video.mp4" in the temporary folder; the file
  // asset (or null) is handed over on the main thread.
  void convertAVCompositionToAvasset(const rt::Ref<AVComposition>& composition,
                                     std::function<void(rt::Ref<AVURLAsset>)> completion);
  // `source` is a file asset or an export session.
  void startExportVideoWithVideoSource(const rt::Ref<rt::Object>& source, const std::string& presetName,
                                       Success success, Failure failure);

 private:
  void exportNamed(const rt::Ref<AVAsset>& asset, const std::string& filename, const rt::Ref<KXGalleryOption>& opt,
                   Success success, Failure failure, std::function<void()> cleanup);

  mutable std::mutex m_;
  rt::Ref<KXGalleryOption> option_;
  CropSuccess cropSuccess_;
  CropFail cropFail_;
  CropCancel cropCancel_;
  rt::Ref<UIImage> originalEditImage_;
  bool originImageOnly_ = false;
  std::string filename_;
};
