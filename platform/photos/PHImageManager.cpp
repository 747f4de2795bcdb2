#include "platform/photos/PHImageManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/media/MediaInput.h"
#include "platform/photos/PHMediaGenerator.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

std::atomic<PHImageRequestID> gNextRequest{1};

// Never destroyed: a request's worker may still be finishing when the process exits.
struct Requests {
  std::mutex m;
  std::set<PHImageRequestID> running;
  std::set<PHImageRequestID> cancelled;  // only ids still running
};
Requests& requests() {
  static Requests* r = new Requests;
  return *r;
}

bool cancelled(PHImageRequestID id) {
  std::lock_guard g(requests().m);
  return requests().cancelled.count(id) > 0;
}

void forget(PHImageRequestID id) {
  std::lock_guard g(requests().m);
  requests().running.erase(id);
  requests().cancelled.erase(id);
}

// Brings an iCloud-only original to the device by its script. False when the request
// ends here (`info` then says why).
bool download(PHImageRequestID id, PHAsset& asset, const PHImageRequestOptions& options, PHRequestInfo& info) {
  if (!asset.isCloudOnly()) return true;
  info.inCloud = true;
  if (!options.networkAccessAllowed) return false;
  PHCloudScript script = asset.cloudScript();
  bool stop = false;
  for (size_t i = 0; i < script.progress.size(); ++i) {
    if (cancelled(id)) return false;
    const bool last = i + 1 == script.progress.size();
    rt::Ref<NSError> error;
    if (last && script.fail) error = NSError::errorWithDomain(CloudPhotoLibraryErrorDomain, script.errorCode);
    if (options.progressHandler) options.progressHandler(script.progress[i], error, stop);
    if (stop) {
      info.cancelled = true;
      return false;
    }
  }
  if (script.fail) {
    info.error = NSError::errorWithDomain(CloudPhotoLibraryErrorDomain, script.errorCode);
    return false;
  }
  if (cancelled(id)) return false;
  asset.setCloudOnly(false);
  info.inCloud = false;
  return true;
}

// The asset's original on the device, of `kind`, brought from iCloud when it must be;
// nothing when the request ends here (`info` then says why, if anything does).
std::optional<std::string> localOriginal(PHImageRequestID id, PHAsset* asset, PHAssetMediaType kind,
                                         const PHImageRequestOptions& options, PHRequestInfo& info) {
  if (!asset || asset->mediaType() != kind) return std::nullopt;
  if (cancelled(id)) {
    info.cancelled = true;
    return std::nullopt;
  }
  if (!download(id, *asset, options, info)) return std::nullopt;
  auto path = vor::photos::localDataPath(*asset);
  if (!path) {
    info.error = NSError::fromError(path.error(), PHPhotosErrorDomain);
    return std::nullopt;
  }
  return *path;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

template <class Work>
PHImageRequestID start(Work work) {
  PHImageRequestID id = gNextRequest++;
  {
    std::lock_guard g(requests().m);
    requests().running.insert(id);
  }
  vor::globalQueue().async([id, work = std::move(work)] {
    work(id);
    forget(id);
  });
  return id;
}

}  // namespace

PHImageManager& PHImageManager::defaultManager() {
  static PHImageManager m;
  return m;
}

PHImageRequestID PHImageManager::requestImageDataForAsset(rt::Ref<PHAsset> asset, PHImageRequestOptions options,
                                                          DataHandler handler) {
  return start([asset, options = std::move(options), handler = std::move(handler)](PHImageRequestID id) {
    PHRequestInfo info;
    auto none = [&] {
      if (handler && !(cancelled(id) && !info.cancelled)) handler(std::nullopt, {}, UIImageOrientationUp, info);
    };
    auto path = localOriginal(id, asset.get(), PHAssetMediaTypeImage, options, info);
    if (!path) return none();
    auto data = readFile(*path);
    if (!data) return none();
    // Read from the header: decoding a 12-megapixel photo to learn its turn cost seconds
    // on a loaded machine.
    UIImageOrientation o = UIImage::orientationOfData(*data);
    if (handler && !cancelled(id)) handler(std::move(data), asset->uniformTypeIdentifier(), o, info);
  });
}

PHImageRequestID PHImageManager::requestImageForAsset(rt::Ref<PHAsset> asset, CGSize targetSize,
                                                      PHImageRequestOptions options, ImageHandler handler) {
  auto fitted = [targetSize](rt::Ref<UIImage> image) {
    if (image && targetSize.width > 0 && targetSize.height > 0) {
      CGSize s = image->size();
      double f = std::min({1.0, targetSize.width / s.width, targetSize.height / s.height});
      if (f < 1) image = image->imageScaledToSize({std::max(1.0, std::round(s.width * f)), std::max(1.0, std::round(s.height * f))}, 1);
    }
    return image;
  };
  if (asset && asset->mediaType() == PHAssetMediaTypeVideo) {
    return start([asset, fitted, handler = std::move(handler)](PHImageRequestID id) {
      PHRequestInfo info;
      rt::Ref<UIImage> still;
      // The still is made from the video on the device only: bringing a video from
      // iCloud is the video's own road (its export asks to retry or leave it out), not
      // its picture's. A video whose picture cannot be had gives no still and no error:
      // it is still the video it is, and its own road says what is wrong with it.
      if (!asset->isCloudOnly()) {
        if (auto path = localOriginal(id, asset.get(), PHAssetMediaTypeVideo, {}, info)) {
          if (auto frame = vor::media::firstVideoStill(*path)) {
            still = UIImage::imageWithBitmap(std::move(frame->pixels))->imageRotatedByQuarterTurns(frame->rotation / 90);
          }
        }
      }
      info.error = nullptr;
      if (handler && !(cancelled(id) && !info.cancelled)) handler(fitted(still), info);
    });
  }
  return requestImageDataForAsset(
      asset, std::move(options),
      [targetSize, handler = std::move(handler)](std::optional<std::string> data, std::string, UIImageOrientation,
                                                 PHRequestInfo info) {
        rt::Ref<UIImage> image;
        if (data && targetSize.width > 0 && targetSize.height > 0) {
          image = UIImage::imageWithDataFitting(*data, targetSize);
        } else if (data) {
          image = UIImage::imageWithData(*data);
        }
        if (handler) handler(image, info);
      });
}

PHImageRequestID PHImageManager::requestAVAssetForVideo(rt::Ref<PHAsset> asset, PHVideoRequestOptions options,
                                                        AVAssetHandler handler) {
  return start([asset, options = std::move(options), handler = std::move(handler)](PHImageRequestID id) {
    PHRequestInfo info;
    auto none = [&] {
      if (handler && !(cancelled(id) && !info.cancelled)) handler(nullptr, info);
    };
    auto path = localOriginal(id, asset.get(), PHAssetMediaTypeVideo, options, info);
    if (!path) return none();
    rt::Ref<AVAsset> result;
    if (asset->kind() == PHAsset::Kind::EditedVideo) result = rt::make<AVComposition>(*path);
    else result = AVURLAsset::URLAssetWithURL(vor::URL::fileURLWithPath(*path).toString());
    if (handler && !cancelled(id)) handler(result, info);
  });
}

void PHImageManager::cancelImageRequest(PHImageRequestID requestID) {
  std::lock_guard g(requests().m);
  if (requests().running.count(requestID)) requests().cancelled.insert(requestID);
}
