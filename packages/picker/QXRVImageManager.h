// The photo picker's shared image manager: albums and asset models for the picker's
// pages, photos and original data of assets (iCloud originals downloaded when allowed),
// and saving a photo to the library.
//
// Threads: the shared instance lives for the process. Queries run where they are
// called (album and asset fetches block briefly; callers use a background queue).
// `getPhotoWithAsset` and `savePhotoWithImage` deliver on the main queue;
// `getOriginalPhotoDataWithAsset` on the photo library's background thread. The
// settings (`shouldFixOrientation`, `photoWidth`) are set before pickers open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packages/picker/QXRVAssetModel.h"
#include "platform/foundation/NSError.h"
#include "platform/photos/PHImageManager.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

class QXRVImageManager : public rt::Object {
  RT_DECLARE(QXRVImageManager)

  static rt::Ref<QXRVImageManager> manager();

  // Photos come upright (orientation drawn into the pixels).
  bool shouldFixOrientation = false;
  double photoWidth = 828;

  // Albums holding assets of the allowed kinds: the camera roll ("Recents") first, then
  // the user albums; with `needFetchAssets` each carries its asset models.
  void getAllAlbums(bool allowPickingVideo, bool allowPickingImage, bool needFetchAssets,
                    const std::function<void(std::vector<rt::Ref<QXRVAlbumModel>>)>& completion) const;
  void getAssetsFromFetchResult(const std::vector<rt::Ref<PHAsset>>& result,
                                const std::function<void(std::vector<rt::Ref<QXRVAssetModel>>)>& completion) const;
  static QXRVAssetModelMediaType getAssetType(const PHAsset& asset);
  static std::string getAssetIdentifier(const PHAsset& asset) { return asset.localIdentifier(); }
  static bool isAssetsArray(const std::vector<rt::Ref<PHAsset>>& assets, const PHAsset& asset);
  // "m:ss" of a duration in seconds (rounded).
  static std::string getNewTimeFromDurationSecond(double seconds);

  // The photo at `photoWidth` points wide (never enlarged), upright when
  // `shouldFixOrientation`. Completion (photo or null, info, degraded) on the main queue;
  // progress (0-1 while an iCloud original downloads) on a background thread.
  using PhotoCompletion = std::function<void(rt::Ref<UIImage>, PHRequestInfo, bool)>;
  PHImageRequestID getPhotoWithAsset(rt::Ref<PHAsset> asset, PhotoCompletion completion,
                                     PHAssetProgressHandler progressHandler, bool networkAccessAllowed) const;
  // The original's data (HEIC stays HEIC; callers convert). On the library's thread.
  using DataCompletion = std::function<void(std::optional<std::string>, PHRequestInfo, bool)>;
  PHImageRequestID getOriginalPhotoDataWithAsset(rt::Ref<PHAsset> asset, DataCompletion completion) const;

  // Adds the image to the library as a new JPEG photo dated now; completion (error or
  // null) on the main queue.
  void savePhotoWithImage(rt::Ref<UIImage> image, std::function<void(rt::Ref<NSError>)> completion) const;
  // The same, also giving the new asset's local identifier (empty with an error), so a
  // caller knows its own copy even when other photos arrive at the same moment.
  void savePhotoWithImage(rt::Ref<UIImage> image,
                          std::function<void(rt::Ref<NSError>, std::string)> completion) const;
  // Stretched to `size` points at scale 1.
  static rt::Ref<UIImage> scaleImage(const rt::Ref<UIImage>& image, CGSize size);
};
