#include <algorithm>
#include <cmath>

#include "core/base/LMRLOG.h"
#include "core/data/QXLocalizable.h"
#include "packages/photopicker/QXRVPhotoPickerController.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/photos/PHPhotoLibrary.h"

// One pick being finished. Callbacks arrive in any order and fill their own slots; the
// road is shared by them and forgotten by the page once it ended, so late answers of an
// ended road change nothing.
struct QXRVPhotoPickerController::Road {
  std::vector<rt::Ref<QXRVAssetModel>> entries;
  Photos photos;
  Assets assets;
  Infos infos;
  std::vector<bool> filled;
  bool noNoticePending = true;
  bool ended = false;
};

bool QXRVPhotoPickerController::isDonwloadWithAssetId(const std::string& localIdentifier) {
  return !localIdentifier.empty() && PHPhotoLibrary::fetchAssetWithLocalIdentifier(localIdentifier) != nullptr;
}

void QXRVPhotoPickerController::removeSelectedModel(const rt::Ref<QXRVAssetModel>& m) {
  m->isSelected = false;
  selected_.erase(std::remove(selected_.begin(), selected_.end(), m), selected_.end());
}

void QXRVPhotoPickerController::cleanIsNotExistImage() {
  // A copy is walked, so removing one entry never skips the next.
  const auto entries = selected_;
  for (const auto& m : entries) {
    if (m->asset && !isDonwloadWithAssetId(m->asset->localIdentifier())) removeSelectedModel(m);
  }
  refreshMarks();
}

void QXRVPhotoPickerController::doneButtonClick() {
  VOR_CHECK_MAIN_THREAD("QXRVPhotoPickerController::doneButtonClick");
  if (road_) return;
  // The road exists from here on, so the refresh after the clean-up keeps Done disabled.
  auto road = std::make_shared<Road>();
  road_ = road;
  if (doneButton_) doneButton_->setEnabled(false);
  cleanIsNotExistImage();
  auto picker = picker_.lock();
  if (picker) picker->doneRoadStarted();
  if (selected_.empty()) {
    road_ = nullptr;
    didGetAllPhotos({}, {}, {});
    if (picker) picker->dismissViewControllerAnimated(true, nullptr);
    return;
  }
  if (picker) picker->showProgressHUD();
  road->entries = selected_;
  const size_t n = selected_.size();
  road->photos.assign(n, nullptr);
  road->assets.assign(n, nullptr);
  road->infos.assign(n, std::nullopt);
  road->filled.assign(n, false);
  noticeShown_ = false;
  QXRVImageManager::manager()->shouldFixOrientation = true;
  rt::WeakRef<QXRVPhotoPickerController> weakSelf(this);
  for (size_t i = 0; i < n; ++i) {
    auto completion = [weakSelf, road, i](rt::Ref<UIImage> photo, std::optional<PHRequestInfo> info, bool degraded) {
      if (auto s = weakSelf.lock()) s->photoArrived(road, i, std::move(photo), std::move(info), degraded);
    };
    auto progress = [weakSelf, road](double p) {
      if (auto s = weakSelf.lock()) s->downloadProgress(road, p);
    };
    const auto& asset = road->entries[i]->asset;
    if (photoRequest) {
      photoRequest(asset, completion, progress);
      continue;
    }
    QXRVImageManager::manager()->getPhotoWithAsset(
        asset,
        [completion](rt::Ref<UIImage> photo, PHRequestInfo info, bool degraded) { completion(photo, info, degraded); },
        // The library reports progress on its own thread; the road lives on the main one.
        [progress](double p, rt::Ref<NSError>, bool&) { vor::mainQueue().async([progress, p] { progress(p); }); },
        true);
  }
}

void QXRVPhotoPickerController::downloadProgress(const std::shared_ptr<Road>& road, double progress) {
  if (road->ended) return;
  if (progress >= 1) {
    road->noNoticePending = true;
    return;
  }
  if (road->noNoticePending && !noticeShown_) {
    if (auto picker = picker_.lock()) picker->hideProgressHUD();
    alert(QXLocalizable::userLocalizedStringForKey("Synchronizing photos from iCloud"));
    noticeShown_ = true;
    road->noNoticePending = false;
  }
}

void QXRVPhotoPickerController::photoArrived(const std::shared_ptr<Road>& road, size_t slot, rt::Ref<UIImage> photo,
                                             std::optional<PHRequestInfo> info, bool degraded) {
  if (road->ended || road->filled[slot] || degraded) return;
  const auto& entry = road->entries[slot];
  const bool video = entry->type == QXRVAssetModelMediaTypeVideo;
  const bool failed = info && (info->error || info->inCloud || info->cancelled);
  if (!photo && (failed || !video)) {
    // Without a final photo the slot could never be filled: the pick stops here.
    endRoadFailed(road, "The photo could not be downloaded from iCloud");
    return;
  }
  if (entry->editedImage) {
    rt::Ref<UIImage> edited = entry->editedImage;
    rt::WeakRef<QXRVPhotoPickerController> weakSelf(this);
    QXRVImageManager::manager()->savePhotoWithImage(
        edited, [weakSelf, road, slot, edited, info, source = entry->asset](rt::Ref<NSError> error, std::string id) {
          auto s = weakSelf.lock();
          if (!s || road->ended || road->filled[slot]) return;
          rt::Ref<PHAsset> copy = error ? nullptr : PHPhotoLibrary::fetchAssetWithLocalIdentifier(id);
          if (!copy) {
            if (error) LMRLOG::NSLog("error is " + error->description());
            // The edit still reaches the gallery, with the asset it was made from.
            copy = source;
          }
          road->photos[slot] = edited;
          if (info) road->infos[slot] = info;
          road->assets[slot] = copy;
          road->filled[slot] = true;
          s->slotFilled(road);
        });
    return;
  }
  if (photo) {
    auto picker = picker_.lock();
    const double width = picker ? picker->photoWidth : 828;
    const CGSize size = photo->size();
    if (size.width > 0) photo = QXRVImageManager::scaleImage(photo, {width, std::floor(width * size.height / size.width)});
  }
  road->photos[slot] = photo;
  if (info) road->infos[slot] = info;
  road->assets[slot] = entry->asset;
  road->filled[slot] = true;
  slotFilled(road);
}

void QXRVPhotoPickerController::slotFilled(const std::shared_ptr<Road>& road) {
  // Every request gave its final photo, so no download is left even when a progress
  // report never reached 1: the road ends here rather than waiting for one.
  if (std::find(road->filled.begin(), road->filled.end(), false) != road->filled.end()) return;
  road->ended = true;
  if (road_ == road) road_ = nullptr;
  noticeShown_ = false;
  if (auto picker = picker_.lock()) picker->hideProgressHUD();
  didGetAllPhotos(road->photos, road->assets, road->infos);
}

void QXRVPhotoPickerController::endRoadFailed(const std::shared_ptr<Road>& road, const std::string& why) {
  road->ended = true;
  if (road_ == road) road_ = nullptr;
  noticeShown_ = false;
  if (auto picker = picker_.lock()) {
    picker->hideProgressHUD();
    // Back to the user, under the alert that says why.
    picker->doneRoadFailed();
  }
  LMRLOG::NSLog("picker: " + why);
  alert(why);
  // The user may try again, or pick without that photo.
  refreshBottomToolBarStatus();
}

void QXRVPhotoPickerController::didGetAllPhotos(const Photos& photos, const Assets& assets, const Infos& infos) {
  auto picker = picker_.lock();
  if (picker && picker->autoDismiss) {
    rt::WeakRef<QXRVPhotoPickerController> weakSelf(this);
    picker->dismissViewControllerAnimated(true, [weakSelf, photos, assets, infos] {
      if (auto s = weakSelf.lock()) s->callDelegateMethodWithPhotos(photos, assets, infos);
    });
    return;
  }
  callDelegateMethodWithPhotos(photos, assets, infos);
}

void QXRVPhotoPickerController::callDelegateMethodWithPhotos(const Photos& photos, const Assets& assets,
                                                             const Infos& infos) {
  auto picker = picker_.lock();
  if (!picker) return;
  auto [delegate, owner] = picker->pickerDelegate();
  if (!delegate) return;
  const bool original = picker->isSelectOriginalPhoto;
  if (picker->allowPickingImage || !picker->allowPickingVideo || picker->maxImagesCount > 1) {
    delegate->imagePickerControllerDidFinishPickingPhotosWithInfos(picker.get(), photos, assets, original, infos);
    return;
  }
  // A single video that vanished before Done, or while its still was being made, still
  // gets an answer, without a video.
  rt::Ref<PHAsset> still =
      assets.empty() || !assets.front() ? nullptr
                                        : PHPhotoLibrary::fetchAssetWithLocalIdentifier(assets.front()->localIdentifier());
  delegate->imagePickerControllerDidFinishPickingVideo(picker.get(), photos.empty() ? nullptr : photos.front(), still,
                                                       original);
}
