// A pick with a crop size: the user's photo goes through the crop-to-size editor, pushed
// onto the picker as the grid does, and the cropped photo is the pick's one file.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/base/LMRLOG.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "plugins/gallery/KXGallery.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/URL.h"

void KXGallery::installCropCallbacks(const std::shared_ptr<Pick>& pick) {
  auto& manager = QXRVImageManagerAdditions::shared();
  // The shared manager outlives every web view: it holds the plugin weakly, and a
  // closed pick takes its callbacks off (closePick).
  rt::WeakRef<KXGallery> weak(this);
  manager.setCropFailCallback([weak, pick](rt::Ref<NSError>) {
    if (auto self = weak.lock()) self->cropFailed(pick);
  });
  manager.setCropCancelCallback([](rt::Ref<UIViewController> page) {
    // Back to the picker, which stays open for another photo.
    vor::mainQueue().async([page] {
      auto nav = page ? page->navigationController() : nullptr;
      if (!nav) return;
      nav->popViewControllerAnimated(false);
      if (auto picker = rt::cast<QXRVImagePickerController>(nav)) picker->presentationAsked();
    });
  });
  manager.setCropSuccessCallback([weak, pick](rt::Ref<UIImage> image) {
    if (auto self = weak.lock()) self->cropSucceeded(pick, std::move(image));
  });
}

void KXGallery::openCropEditor(const std::shared_ptr<Pick>& pick, rt::Ref<PHAsset> asset) {
  rt::WeakRef<KXGallery> weak(this);
  QXRVImageManager::manager()->getPhotoWithAsset(
      asset,
      [weak, pick](rt::Ref<UIImage> image, PHRequestInfo, bool degraded) {
        auto self = weak.lock();
        if (!self || degraded || !pick->picker) return;
        if (!image) {
          // An iCloud photo that cannot be fetched opens nothing; the user may pick again.
          pick->picker->presentationAsked();
          return;
        }
        // Another pick may have taken the manager meanwhile: this editor reports here.
        auto& manager = QXRVImageManagerAdditions::shared();
        manager.setOption(pick->option);
        self->installCropCallbacks(pick);
        manager.setOriginalEditImage(image);
        auto editor = rt::make<QXPhotoSizeEditController>();
        editor->editImage = image;
        editor->operationType = JWPhotoEditingController::kCrop;
        editor->option = pick->option;
        editor->delegate = rt::WeakRef<rt::Object>(self.get());
        pick->picker->pushViewController(editor.get(), false);
      },
      nullptr, true);
}

void KXGallery::cropFailed(const std::shared_ptr<Pick>& pick) {
  endCropPick(pick, LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(LMRCommandStatusError, -5,
                                                                                     errorMsgWithCode(-5)));
}

void KXGallery::endCropPick(const std::shared_ptr<Pick>& pick, rt::Ref<LMRPluginResult> answer) {
  rt::Ref<KXGallery> self(this);
  vor::mainQueue().async([self, pick, answer] {
    // The picker is asked to leave before the page hears: a pick the page asks in its
    // callback is then presented after this one's leaving, never over the leaving picker.
    self->dismissPicker(pick);
    self->closePick(pick);
    self->toCallback(pick->option->callbackId, answer.get());
  });
}

// On the editor's global queue.
void KXGallery::cropSucceeded(const std::shared_ptr<Pick>& pick, rt::Ref<UIImage> image) {
  const KXGalleryOption& o = *pick->option;
  if (image && o.resize) {
    image = image->imageScaledToSize({static_cast<double>(o.cropWidth), static_cast<double>(o.cropHeight)}, 1);
  }
  // A page's quality beyond 0-100 is held to the encoder's range.
  auto jpeg = image ? UIImageJPEGRepresentation(image.get(), std::clamp(o.quality / 100.0, 0.0, 1.0)) : std::nullopt;
  if (!jpeg) return cropFailed(pick);
  char name[40];
  std::snprintf(name, sizeof name, "%.0f.jpg", std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  rt::Ref<LMRAppContext> app = appContext();
  // A new name, never an earlier pick's file; a crop that cannot be written is answered
  // as one that cannot be made, so the pick always ends.
  auto path = KWPathUtil::absolutePath(o.savePath.value_or(KXBaseOption::kDefaultSavePath), name, "photo_", "png",
                                       false, app.get());
  if (!path) return cropFailed(pick);
  std::string data(jpeg->begin(), jpeg->end());
  auto folder = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(*path), false);
  bool written = folder && folder->write(vor::nspath::lastPathComponent(*path), data).ok();
  if (!written) {
    if (folder) (void)folder->remove(vor::nspath::lastPathComponent(*path));
    return cropFailed(pick);
  }
  vor::Json answer = {{"files", {vor::URL::fileURLWithPath(*path).toString()}}, {"multiple", true}};
  endCropPick(pick, LMRPluginResult::resultWithStatusMessageAsDictionary(1, std::move(answer)));
  if (o.saveToAlbum) {
    QXRVImageManager::manager()->savePhotoWithImage(image, [](rt::Ref<NSError> error) {
      if (error) LMRLOG::NSLog("gallery: the cropped photo was not saved to the album: " + error->localizedDescription());
    });
  }
}
