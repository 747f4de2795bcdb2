// The camera after the shot: the photo scaled, compressed and written, the video
// compressed or copied, the crop-to-size flow, and their answers.
#include <cmath>
#include <type_traits>

#include "core/data/QXLocalizable.h"
#include "core/data/QXVideoInfoModel.h"
#include "core/app/LMRCore.h"
#include "plugins/camera/KXCamera.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/photopicker/UIImage+QX_LubanCompress.h"
#include "packages/hud/ProgressHUD.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/URL.h"

namespace {

void removeRecording(const std::optional<std::string>& mediaURL) {
  if (!mediaURL) return;
  auto url = vor::URL::parse(*mediaURL);
  std::optional<std::string> path = url ? url->filePath() : std::nullopt;
  if (!path) return;
  (void)vor::SandboxFolder::removePath(*path);
  std::string thumb = *path;
  if (auto dot = thumb.find_last_of("./"); dot != std::string::npos && thumb[dot] == '.') thumb.erase(dot);
  (void)vor::SandboxFolder::removePath(thumb + ".largeThumbnail");
}

// The picker and the waiting view belong to the main thread: a worker that held them hands
// its references back there, so their last release (a picker's goodbye to the simulated
// user among it) never runs on the worker.
template <typename... Refs>
void releaseOnMain(Refs&&... refs) {
  static_assert((!std::is_const_v<std::remove_reference_t<Refs>> && ...),
                "a const reference is copied, not handed over: capture by `name = name`");
  LMRCore::runInMainThread([... held = std::move(refs)] {});
}

}  // namespace

void KXCamera::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* p,
                                                                  const UIImagePickerMediaInfo& info) {
  rt::Ref<KXImagePickerController> picker = rt::cast<KXImagePickerController>(rt::Ref<UIImagePickerController>(p));
  if (!picker || picker != pickerController_ || !mOptions_) return;
  bool movie = info.mediaType == kUTTypeMovie;
  rt::Ref<ProgressHUD> waiting = movie ? showWaiting() : nullptr;

  // From a popover the shot goes straight to its file: no crop there.
  if (rt::Ref<UIPopoverController> popover = picker->popoverSupported ? picker->popoverController : nullptr) {
    popover->dismissPopoverAnimated(true);
    popover->setDelegate(nullptr, nullptr);
    picker->popoverController = nullptr;
    return process(picker, info, waiting);
  }

  auto option = rt::make<KXGalleryOption>();
  option->crop = mOptions_->crop;
  option->cropWidth = mOptions_->cropWidth;
  option->cropHeight = mOptions_->cropHeight;
  option->resize = mOptions_->resize;
  option->quality = mOptions_->quality;
  option->saveToAlbum = mOptions_->saveToAlbum;
  QXRVImageManagerAdditions::shared().setOption(option);
  if (mOptions_->wantsCropFlow()) {
    if (!movie && info.originalImage) return openCropEditor(picker, info.originalImage);
    // A recording cannot be cropped to a size: it is saved as a plain video would be,
    // and the host goes with the picker.
    emptyViewController_->dismissViewControllerAnimated(false, nullptr);
  } else if (picker->isPresentedOrComing()) {
    picker->dismissViewControllerAnimated(true, nullptr);
  }
  process(picker, info, waiting);
}

void KXCamera::process(const rt::Ref<KXImagePickerController>& picker, const UIImagePickerMediaInfo& info,
                       rt::Ref<ProgressHUD> waiting) {
  bool movie = info.mediaType == kUTTypeMovie;
  rt::Ref<KXCamera> self(this);
  if (movie) {
    std::optional<std::string> url = info.mediaURL;
    rt::Ref<KXCameraOption> o = mOptions_;
    // `picker = picker`: a plain capture of the const reference would be a const copy,
    // which the move below could only copy, leaving the last release to the worker.
    LMRCore::runInBackgroud([self, picker = picker, o, url, waiting]() mutable {
      self->processVideo(picker, o, url, waiting);
      releaseOnMain(std::move(picker), std::move(waiting));
    });
  } else if (info.mediaType == kUTTypeImage) {
    rt::Ref<UIImage> image = info.originalImage;
    rt::Ref<KXCameraOption> o = mOptions_;
    LMRCore::runInBackgroud([self, picker = picker, o, image]() mutable {
      self->processPhoto(picker, o, image);
      releaseOnMain(std::move(picker));
    });
  }
}

rt::Ref<UIImage> KXCamera::processImage(const rt::Ref<UIImage>& image, int64_t resolution) {
  if (!image || image->empty()) return image;
  double longSide = resolution == 4 ? 1280 : resolution == 5 ? 960 : resolution == 3 ? 640 : 0;
  if (longSide > 0) {
    CGSize s = image->size();
    double factor = longSide / std::max(s.width, s.height);
    return image->imageScaledToSize({std::round(factor * s.width), std::round(factor * s.height)}, 1);
  }
  if (image->imageOrientation() != UIImageOrientationUp) return image->normalizedImage();
  return image;
}

vor::Result<void> KXCamera::saveImage(const rt::Ref<UIImage>& image, int64_t encodingType, const std::string& path) {
  if (!image || image->empty()) return vor::Error{-1, "there is no photo"};
  // The image writer's default quality for JPEG.
  auto data = encodingType ? UIImageJPEGRepresentation(image.get(), 0.8) : UIImagePNGRepresentation(image.get());
  if (!data) return vor::Error{-1, "the photo could not be encoded"};
  std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  return vor::SandboxFolder::writePath(path, bytes);
}

vor::Result<void> KXCamera::writePhoto(rt::Ref<UIImage> image, int64_t resolution, int64_t compressMode,
                                       int64_t encodingType, const std::string& path) {
  rt::Ref<UIImage> tempImage = processImage(image, resolution);
  image = nullptr;
  if (compressMode != 1) tempImage = QX_LubanCompress::imageWithOriginalImage(tempImage, 0.5);
  return saveImage(tempImage, encodingType, path);
}

void KXCamera::processPhoto(const rt::Ref<KXImagePickerController>& picker, const rt::Ref<KXCameraOption>& o,
                            rt::Ref<UIImage> image) {
  auto saved = writePhoto(std::move(image), o->resolution, o->compressMode, o->encodingType, picker->saveFileName());
  bool written = saved.ok();
  std::string why = written ? std::string() : saved.error().message;
  rt::Ref<KXCamera> self(this);
  LMRCore::runInMainThread([self, picker, written, why] {
    std::string cb = picker->callbackId();
    if (written) {
      self->recoveryCrashWebview();
      self->result(1, self->pagePath(picker->saveFileName()), cb);
    } else {
      // A photo that was not written is not there to be read: the page hears why.
      (void)vor::SandboxFolder::removePath(picker->saveFileName());
      self->toErrorCallback(cb, -5, self->errorMsgWithCode(-5) + ": " + why);
    }
    self->endCapture(picker);
  });
}

void KXCamera::endCapture(const rt::Ref<KXImagePickerController>& picker) {
  if (pickerController_ == picker) {
    pickerController_ = nullptr;
    hasPendingOperation_ = false;
  }
}

void KXCamera::processVideo(const rt::Ref<KXImagePickerController>& picker, const rt::Ref<KXCameraOption>& o,
                            std::optional<std::string> mediaURL, rt::Ref<ProgressHUD> waiting) {
  std::string target = picker->saveFileName();
  rt::Ref<KXCamera> self(this);
  if (o->videoCompress && mediaURL) {
    QXVideoInfoModel::compressVideoWithVideoUrl(
        *mediaURL, target, [self, picker = picker, mediaURL, waiting](std::optional<vor::Json> r) mutable {
          bool ok = r && r->is_object() && r->contains("tempFilePath");
          removeRecording(mediaURL);
          if (ok) self->saveVideoCaptureSuccess(picker, waiting);
          else self->saveVideoCaptureFailed(picker, waiting);
          releaseOnMain(std::move(picker), std::move(waiting));
        });
    return;
  }
  bool ok = false;
  if (!target.empty() && mediaURL) {
    auto url = vor::URL::parse(*mediaURL);
    std::optional<std::string> source = url ? url->filePath() : std::nullopt;
    // The target's name was reserved as an empty file; the copy goes through the
    // sandbox's door (charged to its disk budget, nothing left when refused).
    auto folder = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(target), false);
    std::string name = vor::nspath::lastPathComponent(target);
    ok = source && folder && folder->remove(name).ok() && folder->copy(*source, name).ok();
  }
  removeRecording(mediaURL);
  if (ok) saveVideoCaptureSuccess(picker, waiting);
  else saveVideoCaptureFailed(picker, waiting);
}

void KXCamera::saveVideoCaptureSuccess(const rt::Ref<KXImagePickerController>& picker, rt::Ref<ProgressHUD> waiting) {
  rt::Ref<KXCamera> self(this);
  LMRCore::runInMainThread([self, picker, waiting] {
    if (waiting) ProgressHUD::dismiss();
    self->recoveryCrashWebview();
    self->result(1, self->pagePath(picker->saveFileName()), picker->callbackId());
    self->endCapture(picker);
  });
}

void KXCamera::saveVideoCaptureFailed(const rt::Ref<KXImagePickerController>& picker, rt::Ref<ProgressHUD> waiting) {
  rt::Ref<KXCamera> self(this);
  LMRCore::runInMainThread([self, picker, waiting] {
    if (waiting) ProgressHUD::dismiss();
    (void)vor::SandboxFolder::removePath(picker->saveFileName());
    self->recoveryCrashWebview();
    self->result(2, QXLocalizable::devLocalizedStringForKey("Video export failed"), picker->callbackId());
    self->endCapture(picker);
  });
}

rt::Ref<ProgressHUD> KXCamera::showWaiting() {
  ProgressHUD::show();
  return rt::Ref<ProgressHUD>(ProgressHUD::sharedView());
}
