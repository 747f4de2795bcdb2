/*
 * Turns library assets into picker models, requests photos and original data, and saves images as
 * JPEG. getAllAlbums filters each collection's assets and, when asked, hands the survivors to
 * getAssetsFromFetchResult, which answers before it returns. The photo and data requests wrap the
 * caller's completion and return the library's request id. Both save overloads end in the one that
 * also reports an identifier.
 */
#include "packages/picker/QXRVImageManager.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Dispatch.h"
#include "platform/photos/PHPhotoLibrary.h"

RT_DEFINE(QXRVImageManager, rt::Object)

rt::Ref<QXRVImageManager> QXRVImageManager::manager() {
  static rt::Ref<QXRVImageManager> shared = rt::make<QXRVImageManager>();
  return shared;
}

namespace {

// The video flag alone decides for videos and the image flag for images; audio and unknown kinds
// are refused whatever the flags.
bool allowed(const PHAsset& a, bool video, bool image) {
  return a.mediaType() == PHAssetMediaTypeVideo ? video : (a.mediaType() == PHAssetMediaTypeImage && image);
}

}  // namespace

// A live photo comes out as a plain photo, since only the media type and the GIF kind are looked
// at.
QXRVAssetModelMediaType QXRVImageManager::getAssetType(const PHAsset& asset) {
  switch (asset.mediaType()) {
    case PHAssetMediaTypeVideo: return QXRVAssetModelMediaTypeVideo;
    case PHAssetMediaTypeAudio: return QXRVAssetModelMediaTypeAudio;
    default: return asset.kind() == PHAsset::Kind::GIF ? QXRVAssetModelMediaTypePhotoGif : QXRVAssetModelMediaTypePhoto;
  }
}

bool QXRVImageManager::isAssetsArray(const std::vector<rt::Ref<PHAsset>>& assets, const PHAsset& asset) {
  for (auto& a : assets) {
    // Identifiers are compared, not references, so two objects for the same asset match. Null
    // entries are skipped.
    if (a && a->localIdentifier() == asset.localIdentifier()) return true;
  }
  return false;
}

std::string QXRVImageManager::getNewTimeFromDurationSecond(double seconds) {
  // Rounding comes before the split, so 59.6 gives 60 and "1:00", not "0:60". Negative durations
  // count as 0, and there is no hour part: 3600 gives "60:00".
  long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

void QXRVImageManager::getAssetsFromFetchResult(
    const std::vector<rt::Ref<PHAsset>>& result,
    const std::function<void(std::vector<rt::Ref<QXRVAssetModel>>)>& completion) const {
  std::vector<rt::Ref<QXRVAssetModel>> models;
  for (auto& a : result) {
    auto type = getAssetType(*a);
    models.push_back(QXRVAssetModel::modelWithAsset(
        a, type, type == QXRVAssetModelMediaTypeVideo ? getNewTimeFromDurationSecond(a->duration()) : std::string()));
  }
  if (completion) completion(std::move(models));
}

void QXRVImageManager::getAllAlbums(bool allowPickingVideo, bool allowPickingImage, bool needFetchAssets,
                                    const std::function<void(std::vector<rt::Ref<QXRVAlbumModel>>)>& completion) const {
  std::vector<rt::Ref<QXRVAlbumModel>> albums;
  for (auto& c : PHPhotoLibrary::fetchAssetCollections()) {
    std::vector<rt::Ref<PHAsset>> assets;
    for (auto& a : PHPhotoLibrary::fetchAssetsInAssetCollection(*c, PHAssetMediaTypeUnknown)) {
      if (allowed(*a, allowPickingVideo, allowPickingImage)) assets.push_back(a);
    }
    const bool cameraRoll = c->assetCollectionType() == PHAssetCollectionTypeSmartAlbum;
    // The camera roll is listed even when empty, so the picker has a first album.
    if (assets.empty() && !cameraRoll) continue;
    auto album = rt::make<QXRVAlbumModel>();
    album->name = c->localizedTitle();
    album->collection = c;
    album->isCameraRoll = cameraRoll;
    // The count is taken before the move on the next line empties the vector.
    album->count = static_cast<int64_t>(assets.size());
    album->result = std::move(assets);
    // Capturing album by reference works only because the completion runs inside this call; an
    // asynchronous fetch would need its own reference.
    if (needFetchAssets) getAssetsFromFetchResult(album->result, [&](auto models) { album->models = std::move(models); });
    albums.push_back(album);
  }
  if (completion) completion(std::move(albums));
}

PHImageRequestID QXRVImageManager::getPhotoWithAsset(rt::Ref<PHAsset> asset, PhotoCompletion completion,
                                                     PHAssetProgressHandler progressHandler,
                                                     bool networkAccessAllowed) const {
  PHImageRequestOptions options;
  options.networkAccessAllowed = networkAccessAllowed;
  options.progressHandler = std::move(progressHandler);
  // Both settings are copied here, so changing them later does not affect a request already under
  // way.
  const double width = photoWidth;
  const bool upright = shouldFixOrientation;
  // The huge height leaves the width as the only real limit: a 1000 x 2000 photo asked for at 500
  // comes back 500 x 1000.
  return PHImageManager::defaultManager().requestImageForAsset(
      asset, {width, 1e6}, std::move(options), [completion, upright](rt::Ref<UIImage> image, PHRequestInfo info) {
        // requestImageForAsset draws upright already; unchanged images keep their orientation.
        if (image && upright && image->imageOrientation() != UIImageOrientationUp) image = image->normalizedImage();
        vor::mainQueue().async([completion, image, info] {
          if (completion) completion(image, info, info.degraded);
        });
      });
}

PHImageRequestID QXRVImageManager::getOriginalPhotoDataWithAsset(rt::Ref<PHAsset> asset,
                                                                 DataCompletion completion) const {
  PHImageRequestOptions options;
  options.networkAccessAllowed = true;
  return PHImageManager::defaultManager().requestImageDataForAsset(
      asset, std::move(options),
      [completion = std::move(completion)](std::optional<std::string> data, std::string, UIImageOrientation,
                                           PHRequestInfo info) {
        // The last argument is a constant false; info.degraded is not consulted on this path.
        if (completion) completion(std::move(data), info, false);
      });
}

void QXRVImageManager::savePhotoWithImage(rt::Ref<UIImage> image,
                                          std::function<void(rt::Ref<NSError>)> completion) const {
  // The lambda takes two parameters, which is what selects the other overload; with only the error
  // parameter this call would recurse.
  savePhotoWithImage(std::move(image), [completion = std::move(completion)](rt::Ref<NSError> error, std::string) {
    if (completion) completion(error);
  });
}

void QXRVImageManager::savePhotoWithImage(rt::Ref<UIImage> image,
                                          std::function<void(rt::Ref<NSError>, std::string)> completion) const {
  // The change block may have stored an identifier before the change failed, so it is passed on
  // only without an error.
  auto onMain = [completion](rt::Ref<NSError> error, std::string id) {
    vor::mainQueue().async([completion, error, id = std::move(id)] {
      if (completion) completion(error, error ? std::string() : id);
    });
  };
  auto jpeg = UIImageJPEGRepresentation(image.get(), 0.9);
  // An image that cannot be encoded is reported through the same main queue path, and the library
  // is not touched.
  if (!jpeg) return onMain(NSError::errorWithDomain(PHPhotosErrorDomain, PHPhotosErrorInvalidResource), {});
  std::string data(jpeg->begin(), jpeg->end());
  // performChanges runs the changes function before its completion, on its own queue.
  auto id = std::make_shared<std::string>();
  // The identifier is shared by both closures because one writes it, the other reads it, and both
  // may run after this method has returned.
  PHPhotoLibrary::performChanges(
      [data, id](PHAssetChangeRequest& r) { *id = r.creationRequestForAssetFromImageData(data); },
      [onMain, id](bool, rt::Ref<NSError> error) { onMain(error, *id); });
}

rt::Ref<UIImage> QXRVImageManager::scaleImage(const rt::Ref<UIImage>& image, CGSize size) {
  if (!image) return nullptr;
  return image->imageScaledToSize(size, 1);
}
