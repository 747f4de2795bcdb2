/*
 * Carries a picker from being shown to its answer, and keeps the simulated user informed of
 * whether its dialog is open. A pick is checked asset by asset, then goes to the page driver, the
 * over-maximum report, the crop handler or finishPicking, whose finish collects the photos and
 * calls the delegate on the main queue. answered_ lets only the first pick or cancel through until
 * doneRoadFailed clears it. Together with underEditor_ and coveredByPage_ it decides when the
 * dialog may be shown again.
 */
#include "packages/picker/QXRVImagePickerController.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "packages/picker/QXRVImageManager.h"
#include "platform/ui/UIWindow.h"
#include "platform/foundation/Dispatch.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"

RT_DEFINE(QXRVImagePickerController, UINavigationController)

QXRVImagePickerController::QXRVImagePickerController(int64_t maxImagesCount, int64_t columnNumber,
                                                     QXRVImagePickerControllerDelegate* delegate, rt::Object* owner)
    : maxImagesCount(maxImagesCount), columnNumber(columnNumber) {
  setDelegate(delegate, owner);
}

// The simulated user was given bare pointers to this object, so they have to be withdrawn before
// it goes.
QXRVImagePickerController::~QXRVImagePickerController() { vor::SimulatedUser::dialogGone(this); }

void QXRVImagePickerController::setDelegate(QXRVImagePickerControllerDelegate* delegate, rt::Object* owner) {
  delegate_ = delegate;
  // The delegate itself is a bare pointer; the weak owner tells whether it is still alive. Users
  // lock the owner first and skip the call when that fails.
  delegateOwner_ = rt::WeakRef<rt::Object>(owner);
}

void QXRVImagePickerController::presentationAsked() {
  underEditor_ = false;
  if (!answered_) vor::SimulatedUser::dialogShown(this, this);
}

void QXRVImagePickerController::viewDidAppear(bool animated) {
  UINavigationController::viewDidAppear(animated);
  // The end of the presentation's transition does not put the picker over the editor
  // a quick user already opened.
  if (!answered_ && !underEditor_ && !coveredByPage_) vor::SimulatedUser::dialogShown(this, this);
}

void QXRVImagePickerController::setCoveredByPage(bool covered) {
  // An unchanged value returns early, so the dialog is not announced or withdrawn twice in a row.
  if (coveredByPage_ == covered) return;
  coveredByPage_ = covered;
  if (covered) {
    vor::SimulatedUser::dialogGone(this);
  } else if (!answered_ && !underEditor_) {
    vor::SimulatedUser::dialogShown(this, this);
  }
}

void QXRVImagePickerController::viewWillDisappear(bool animated) {
  vor::SimulatedUser::dialogGone(this);
  UINavigationController::viewWillDisappear(animated);
}

vor::Result<void> QXRVImagePickerController::simulatePickAssets(const std::vector<std::string>& identifiers,
                                                                bool original) {
  using R = vor::Result<void>;
  // Code 2 means the picker was already answered, code 1 that this pick is not acceptable. The
  // checks run before anything is changed, so a pick refused by them leaves the picker open as it
  // was.
  if (answered_) return R::failure(2, "the photo picker was already answered");
  if (identifiers.empty()) return R::failure(1, "a pick needs at least one asset");
  if (original && !allowPickingOriginalPhoto) return R::failure(1, "the photo picker does not offer the original size");
  std::vector<rt::Ref<PHAsset>> assets;
  for (const auto& id : identifiers) {
    rt::Ref<PHAsset> a = PHPhotoLibrary::fetchAssetWithLocalIdentifier(id);
    if (!a) return R::failure(1, "the photo picker does not show \"" + id + "\"");
    for (const auto& b : assets) {
      if (b == a) return R::failure(1, "\"" + id + "\" is picked twice");
    }
    auto type = QXRVImageManager::getAssetType(*a);
    // Live photos and audio follow the video flag. A GIF needs both the image and the GIF flag:
    // with only the image flag set, a JPEG passes and a GIF is refused.
    bool video = type == QXRVAssetModelMediaTypeVideo || type == QXRVAssetModelMediaTypeLivePhoto ||
                 type == QXRVAssetModelMediaTypeAudio;
    bool allowed = video ? allowPickingVideo
                         : (allowPickingImage && (type != QXRVAssetModelMediaTypePhotoGif || allowPickingGif));
    rt::Ref<rt::Object> owner = delegateOwner_.lock();
    // The delegate can only narrow the choice; it is not asked about an asset the flags already
    // refuse.
    if (allowed && owner && delegate_) allowed = delegate_->isAssetCanSelect(*a);
    if (!allowed) return R::failure(1, "\"" + id + "\" cannot be picked here");
    assets.push_back(std::move(a));
  }
  // The page applies its own rules, the maximum among them.
  if (pageDriver.pick && !(cropPhotoHandler && assets.size() == 1)) return pageDriver.pick(assets, original);
  // A maximum below 1 counts as 1, so with maxImagesCount 0 one asset passes and two are refused.
  if (static_cast<int64_t>(assets.size()) > std::max<int64_t>(maxImagesCount, 1)) {
    // The grid refuses the item one over the maximum and tells the delegate; the
    // picker stays open with what was chosen before.
    rt::Ref<rt::Object> owner = delegateOwner_.lock();
    rt::Ref<QXRVImagePickerController> self(this);
    vor::mainQueue().async([self, owner] {
      if (owner && self->delegate_) self->delegate_->rv_imagePickerControllerPickOverMaxCount(self.get());
    });
    return {};
  }
  // A lone video with a crop handler set has also bypassed the page driver; it fails this test and
  // is finished directly below.
  if (cropPhotoHandler && assets.size() == 1 && assets[0]->mediaType() == PHAssetMediaTypeImage) {
    // The editor is the user's next dialog; the picker comes back when it shows again
    // (presentationAsked).
    underEditor_ = true;
    vor::SimulatedUser::dialogGone(this);
    // answered_ stays false, so the picker can still be picked from or cancelled after the editor.
    cropPhotoHandler(assets[0]);
    return {};
  }
  finishPicking(std::move(assets), original);
  return {};
}

void QXRVImagePickerController::finishPicking(std::vector<rt::Ref<PHAsset>> assets, bool original) {
  if (answered_) return;
  // Set before the delegate call is queued, so a second pick or a cancel arriving in between is
  // refused.
  answered_ = true;
  vor::SimulatedUser::dialogGone(this);
  finish(std::move(assets), original);
}

void QXRVImagePickerController::finish(std::vector<rt::Ref<PHAsset>> assets, bool original) {
  rt::Ref<QXRVImagePickerController> self(this);
  // A lone video has its own delegate method unless several videos may be picked. With
  // allowPickingMultipleVideo on and a maximum of 9, it goes through the photo path and arrives as
  // one asset with no photos.
  bool singleVideo = assets.size() == 1 && assets[0]->mediaType() == PHAssetMediaTypeVideo &&
                     (!allowPickingMultipleVideo || maxImagesCount <= 1);
  if (singleVideo) {
    vor::mainQueue().async([self, asset = assets[0], original] {
      rt::Ref<rt::Object> owner = self->delegateOwner_.lock();
      if (!owner || !self->delegate_) return;
      // The video may have gone from the library while the picker showed it.
      rt::Ref<PHAsset> still = PHPhotoLibrary::fetchAssetWithLocalIdentifier(asset->localIdentifier());
      // The asset is null when the video has gone, so the delegate has to cope with that; the
      // second argument is null on this path in every case.
      self->delegate_->imagePickerControllerDidFinishPickingVideo(self.get(), nullptr, still, original);
    });
    return;
  }
  // Each asset has the slot of its own index, so photos keep the order of the pick however the
  // answers arrive. left counts the assets still unanswered, and the mutex guards both fields
  // while requests run.
  struct Gather {
    std::mutex m;
    std::vector<rt::Ref<UIImage>> photos;
    size_t left = 0;
  };
  auto g = std::make_shared<Gather>();
  g->photos.resize(assets.size());
  g->left = assets.size();
  // The photos arrive on the library's thread: what it keeps of this pick must not be
  // the controller's last reference (a controller goes on the main thread).
  rt::WeakRef<QXRVImagePickerController> weak(this);
  auto deliver = [weak, g, assets, original] {
    vor::mainQueue().async([weak, g, assets, original] {
      rt::Ref<QXRVImagePickerController> self = weak.lock();
      if (!self) return;
      rt::Ref<rt::Object> owner = self->delegateOwner_.lock();
      if (!owner || !self->delegate_) return;
      std::vector<rt::Ref<UIImage>> photos;
      // Empty slots are dropped, so photos can be shorter than assets: image, video, image gives
      // two photos beside three assets, and indexes do not match between the two.
      for (auto& p : g->photos) {
        if (p) photos.push_back(p);
      }
      self->delegate_->imagePickerControllerDidFinishPickingPhotos(self.get(), photos, assets, original);
    });
  };
  for (size_t i = 0; i < assets.size(); ++i) {
    if (assets[i]->mediaType() != PHAssetMediaTypeImage) {
      // Earlier requests may already be answering on another thread, so counting down here needs
      // the lock too.
      std::lock_guard l(g->m);
      if (--g->left == 0) deliver();
      continue;
    }
    PHImageRequestOptions options;
    options.networkAccessAllowed = true;
    double side = photoWidth;
    PHImageManager::defaultManager().requestImageForAsset(
        assets[i], CGSize{side, side}, options, [g, i, deliver](rt::Ref<UIImage> image, PHRequestInfo info) {
          // A degraded image is only a preview with the final one to follow; counting it would
          // bring left to 0 too early. A null final image still counts, so one failed photo does
          // not hold back the rest.
          if (info.degraded) return;
          std::lock_guard l(g->m);
          g->photos[i] = std::move(image);
          if (--g->left == 0) deliver();
        });
  }
}

vor::Result<void> QXRVImagePickerController::simulateTap(int64_t index) {
  (void)index;
  return vor::Result<void>::failure(1, "the photo picker has no buttons to tap (pick assets or cancel)");
}

vor::Result<void> QXRVImagePickerController::simulateCancel() {
  if (answered_) return vor::Result<void>::failure(2, "the photo picker was already answered");
  // With a page driver the cancel is left entirely to it, and answered_ is not touched here.
  if (pageDriver.cancel) return pageDriver.cancel();
  cancelButtonClick();
  return {};
}

void QXRVImagePickerController::cancelButtonClick() {
  if (answered_) return;
  answered_ = true;
  vor::SimulatedUser::dialogGone(this);
  // The strong reference keeps the picker alive until the delegate has been told; the block runs
  // on the main queue, where a controller may be released.
  rt::Ref<QXRVImagePickerController> self(this);
  vor::mainQueue().async([self] {
    rt::Ref<rt::Object> owner = self->delegateOwner_.lock();
    if (owner && self->delegate_) self->delegate_->rv_imagePickerControllerDidCancel(self.get());
  });
}

// Once this has run, finishPicking and cancelButtonClick return at once, so the result has to
// reach the delegate by another way. doneRoadFailed undoes it and lets the picker be answered
// again.
void QXRVImagePickerController::doneRoadStarted() {
  answered_ = true;
  vor::SimulatedUser::dialogGone(this);
}

void QXRVImagePickerController::doneRoadFailed() {
  answered_ = false;
  // isViewLoaded is asked first because view() would otherwise load the view. The dialog returns
  // only when the picker is in a window with neither the editor nor a page over it.
  if (isViewLoaded() && view()->window() && !underEditor_ && !coveredByPage_) vor::SimulatedUser::dialogShown(this, this);
}

void QXRVImagePickerController::reportPickOverMaxCount() {
  // The owner is locked here and captured, so it stays alive until the queued call has run.
  rt::Ref<rt::Object> owner = delegateOwner_.lock();
  rt::Ref<QXRVImagePickerController> self(this);
  vor::mainQueue().async([self, owner] {
    if (owner && self->delegate_) self->delegate_->rv_imagePickerControllerPickOverMaxCount(self.get());
  });
}

// The owner comes along so that the caller keeps it alive while using the bare delegate pointer;
// dropping the second value early gives that up. Both are null when the owner is gone or no
// delegate is set.
std::pair<QXRVImagePickerControllerDelegate*, rt::Ref<rt::Object>> QXRVImagePickerController::pickerDelegate() const {
  rt::Ref<rt::Object> owner = delegateOwner_.lock();
  if (!owner || !delegate_) return {nullptr, nullptr};
  return {delegate_, owner};
}
