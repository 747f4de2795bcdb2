// The crop-to-size flow of a photo capture: the editor pushed onto the camera picker,
// inside the host that stays on screen until the flow ends.
#include <algorithm>

#include "core/base/LMRLOG.h"
#include "core/app/LMRCore.h"
#include "plugins/camera/KXCamera.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/RunLoop.h"

void KXCamera::openCropEditor(const rt::Ref<KXImagePickerController>& picker, rt::Ref<UIImage> image) {
  auto& manager = QXRVImageManagerAdditions::shared();
  rt::Ref<KXCamera> self(this);
  // The callbacks run on other threads: they take what they need now.
  rt::Ref<KXCameraOption> options = mOptions_;
  std::string callbackId = options->callbackId;
  std::string target = saveFileName_;
  manager.setCropFailCallback([self, callbackId](rt::Ref<NSError>) {
    LMRLOG::NSLog("照片编辑失败");
    self->cropFailed(callbackId);
  });
  manager.setCropCancelCallback([self](rt::Ref<UIViewController> page) {
    vor::mainQueue().async([self, page] {
      self->hasPendingOperation_ = false;
      self->pickerController_ = nullptr;
      self->editCanceled_ = true;
      if (self->command_) self->captureWithArguments(*self->command_);
      rt::WeakRef<UIViewController> weak(page.get());
      vor::RunLoop::main().after(vor::seconds(1), [weak] {
        rt::Ref<UIViewController> editor = weak.lock();
        if (!editor) return;
        if (auto nav = editor->navigationController()) nav->popViewControllerAnimated(false);
      });
    });
  });
  manager.setCropSuccessCallback([self, options, target, callbackId](rt::Ref<UIImage> cropped) {
    self->cropSucceeded(std::move(cropped), options, target, callbackId);
  });

  auto editor = rt::make<QXPhotoSizeEditController>();
  editor->editImage = image;
  manager.setOriginalEditImage(image);
  editor->operationType = JWPhotoEditingController::kCrop;
  editor->option = options;
  editor->delegate = rt::WeakRef<rt::Object>(this);
  vor::mainQueue().async([picker, editor] { picker->pushViewController(editor.get(), false); });
}

void KXCamera::releaseCropCallbacks() {
  auto& manager = QXRVImageManagerAdditions::shared();
  manager.setCropSuccessCallback(nullptr);
  manager.setCropFailCallback(nullptr);
  manager.setCropCancelCallback(nullptr);
  manager.setOriginalEditImage(nullptr);
}

void KXCamera::cropFailed(const std::string& callbackId, const std::string& why) {
  toErrorCallback(callbackId, -5, why.empty() ? errorMsgWithCode(-5) : errorMsgWithCode(-5) + ": " + why);
  rt::Ref<KXCamera> self(this);
  vor::mainQueue().async([self] { self->dismissImagePickerController(); });
}

void KXCamera::cropSucceeded(rt::Ref<UIImage> image, rt::Ref<KXCameraOption> options, std::string saveFileName,
                             std::string callbackId) {
  if (image && options->resize) {
    image = image->imageScaledToSize({static_cast<double>(options->cropWidth), static_cast<double>(options->cropHeight)}, 1);
  }
  std::optional<std::vector<uint8_t>> data;
  if (image) {
    // A page's quality beyond 0-100 is held to the encoder's range.
    double quality = std::clamp(options->quality / 100.0, 0.0, 1.0);
    data = options->encodingType ? UIImageJPEGRepresentation(image.get(), quality) : UIImagePNGRepresentation(image.get());
  }
  // The target's name was reserved as an empty file when the camera opened: the crop
  // replaces it. A crop that cannot be written is answered as one that cannot be made,
  // and the camera closes either way, so it is never left busy.
  if (!data) return cropFailed(callbackId);
  auto written = vor::SandboxFolder::writePath(saveFileName, {reinterpret_cast<const char*>(data->data()), data->size()});
  if (!written) {
    // Nothing of a crop that could not be written stays: its reserved name goes too.
    (void)vor::SandboxFolder::removePath(saveFileName);
    return cropFailed(callbackId, written.error().message);
  }

  rt::Ref<KXCamera> self(this);
  LMRCore::runInMainThread([self, saveFileName, callbackId] {
    self->recoveryCrashWebview();
    self->result(1, self->pagePath(saveFileName), callbackId);
  });
  vor::mainQueue().async([self] {
    auto finished = [self] {
      self->hasPendingOperation_ = false;
      self->pickerController_ = nullptr;
      self->editCanceled_ = false;
      self->releaseCropCallbacks();
    };
    if (self->emptyViewController_ && self->emptyViewController_->isPresentedOrComing()) {
      self->emptyViewController_->dismissViewControllerAnimated(false, finished);
    } else {
      finished();
    }
  });
  rt::Ref<KXGalleryOption> shared = QXRVImageManagerAdditions::shared().option();
  if (shared && shared->saveToAlbum) {
    QXRVImageManager::manager()->savePhotoWithImage(image, [](rt::Ref<NSError> error) {
      if (error) LMRLOG::NSLog("camera: the cropped photo was not saved to the album: " + error->localizedDescription());
    });
  }
}
