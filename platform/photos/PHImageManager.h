// The photo library's image manager: the original data of photos, images fitted to a
// size, and the media asset of videos; iCloud-only originals are downloaded when the
// options allow network access.
//
// A download follows the asset's script (PHAsset.h): the progress handler gets each
// step in order, then either the asset becomes local and the result is delivered, or
// the result is nothing with an error of "CloudPhotoLibraryErrorDomain" (the script's
// code). Without network access an iCloud-only asset gives nothing, marked as in the
// cloud. A cancelled request delivers nothing more after the cancel, except a result
// marked cancelled when it was cancelled before it began.
//
// Threads: requests may be made from any thread and return at once. Progress handlers
// and results are called on a background thread (one request's calls in order), never
// on the main thread; callers that touch UI move to it themselves. Request ids are
// unique per process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/NSError.h"
#include "platform/media/AVAsset.h"
#include "platform/photos/PHAsset.h"
#include "platform/ui/UIImage.h"
#include "runtime/Geometry.h"
#include "runtime/Ref.h"

inline constexpr char CloudPhotoLibraryErrorDomain[] = "CloudPhotoLibraryErrorDomain";

struct PHRequestInfo {
  bool inCloud = false;     // PHImageResultIsInCloudKey
  bool cancelled = false;   // PHImageCancelledKey
  bool degraded = false;    // PHImageResultIsDegradedKey
  rt::Ref<NSError> error;   // PHImageErrorKey
};

// (progress 0-1, error or null, stop: set true to cancel the download)
using PHAssetProgressHandler = std::function<void(double, rt::Ref<NSError>, bool&)>;

struct PHImageRequestOptions {
  bool networkAccessAllowed = false;
  PHAssetProgressHandler progressHandler;
};
using PHVideoRequestOptions = PHImageRequestOptions;

using PHImageRequestID = int32_t;

class PHImageManager {
 public:
  static PHImageManager& defaultManager();

  // The original's bytes, its uniform type and orientation (from EXIF for photos).
  using DataHandler = std::function<void(std::optional<std::string> data, std::string dataUTI,
                                         UIImageOrientation orientation, PHRequestInfo info)>;
  PHImageRequestID requestImageDataForAsset(rt::Ref<PHAsset> asset, PHImageRequestOptions options,
                                            DataHandler handler);

  // The photo scaled to fit `targetSize` (pixels; aspect kept, never enlarged); the
  // first frame for a GIF; a video's first picture, upright (decoded by FFmpeg; nothing
  // when it gives none, without an error: the video is still there).
  using ImageHandler = std::function<void(rt::Ref<UIImage> image, PHRequestInfo info)>;
  PHImageRequestID requestImageForAsset(rt::Ref<PHAsset> asset, CGSize targetSize, PHImageRequestOptions options,
                                        ImageHandler handler);

  // A video's media asset: a file asset for a plain video, a composition for an edited
  // one; nothing for photos or a failed download.
  using AVAssetHandler = std::function<void(rt::Ref<AVAsset> asset, PHRequestInfo info)>;
  PHImageRequestID requestAVAssetForVideo(rt::Ref<PHAsset> asset, PHVideoRequestOptions options,
                                          AVAssetHandler handler);

  void cancelImageRequest(PHImageRequestID requestID);
};
