// The camera up to the shot: options, permissions, what the device can do, the picker's
// presentation, cancel and close.
#include "plugins/camera/KXCamera.h"

#include <algorithm>

#include "core/base/LMRKeys.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AVCaptureDevice.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"

// Carries a page's capture request from its JSON arguments to a camera on screen, and takes that
// camera down again. A request passes the camera permission, for video also the microphone
// permission, then start, which checks the device and picks the target file, and present, which
// shows the picker. The permission steps are continuations, so shared state is written after they
// answer, not when the action arrives. pickerController_, mOptions_ and hasPendingOperation_
// describe the one capture that is up, and the picker's cancel and failure events are ignored
// unless they come from that picker. Cancel, failure and popover dismissal each answer the page
// and reset this state.
RT_DEFINE(KXCamera, KXPlugin, [](auto& b) {
  b.template method<&KXCamera::captureImage>("captureImage:")
      .template method<&KXCamera::startVideoCapture>("startVideoCapture:")
      .template method<&KXCamera::stopVideoCapture>("stopVideoCapture:")
      .template method<&KXCamera::getCamera>("getCamera:")
      .template classMethod<&KXCamera::authorizationStatusForVideoType>("authorizationStatusForVideoType");
})

KXCamera::~KXCamera() = default;

rt::Ref<NSString> KXCamera::authorizationStatusForVideoType() {
  switch (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo)) {
    case AVAuthorizationStatusRestricted:
    case AVAuthorizationStatusDenied: return rt::str(g_lmr_string_denied);
    case AVAuthorizationStatusAuthorized: return rt::str(g_lmr_string_authorized);
    default: return rt::str(g_lmr_string_notDetermined);
  }
}

int64_t KXCamera::authorizeStatus() {
  if (KWDeviceOSInfo::systemVersion() < 2) return 3;
  switch (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo)) {
    case AVAuthorizationStatusRestricted:
    case AVAuthorizationStatusDenied: return 1;
    case AVAuthorizationStatusNotDetermined: return 0;
    // Authorized lands here together with any status not listed above, so an unknown status reads
    // as allowed, whereas checkCamera gives no answer for one.
    default: return 3;
  }
}

void KXCamera::result(int status, const std::string& message, const std::string& callbackId) {
  // The status goes out twice on a refusal: as the result's own status and as the code inside the
  // error object.
  rt::Ref<LMRPluginResult> r = status == 1
                                   ? LMRPluginResult::resultWithStatusMessageAsString(status, message)
                                   : LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(status, status, message);
  toCallback(callbackId, r.get());
}

void KXCamera::recoveryCrashWebview() {
  rt::Ref<LMRAppContext> app = appContext();
  if (LMRAppWindow* window = app ? app->appWindow() : nullptr) window->recoveryCrashWebview();
}

// With a settled status, next runs before this returns; after a system prompt it runs later.
// Callers must hold by value whatever next needs and recheck state inside it.
void KXCamera::checkCamera(std::function<void(Permission)> next) {
  // Where the system has no status to query there is nothing to ask, so the capture goes ahead.
  if (!AVCaptureDevice::respondsToAuthorizationStatus()) return next(Permission::Granted);
  switch (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo)) {
    case AVAuthorizationStatusRestricted:
    case AVAuthorizationStatusDenied: return next(Permission::Refused);
    case AVAuthorizationStatusAuthorized: return next(Permission::Granted);
    case AVAuthorizationStatusNotDetermined:
      AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [next](bool granted) {
        // The system may answer on a queue of its own. The continuation touches plugin state and
        // the interface, so it is moved to the main queue first.
        vor::mainQueue().async([next, granted] { next(granted ? Permission::Granted : Permission::Refused); });
      });
      return;
    default:
      // A status the system did not know when this was written: the action ends here,
      // as it always has (no answer).
      return;
  }
}

void KXCamera::checkMicrophone(std::function<void(Permission)> next) {
  AVAudioSession& session = AVAudioSession::sharedInstance();
  switch (session.recordPermission()) {
    case AVAudioSessionRecordPermission::Granted: return next(Permission::Granted);
    case AVAudioSessionRecordPermission::Denied: return next(Permission::Refused);
    case AVAudioSessionRecordPermission::Undetermined:
      // The shared session is switched to a category that can record before the prompt appears.
      // With a settled permission this method leaves the session's category alone.
      session.setCategory(AVAudioSessionCategoryPlayAndRecord);
      session.requestRecordPermission([next](bool granted) {
        vor::mainQueue().async([next, granted] { next(granted ? Permission::Granted : Permission::Refused); });
      });
      return;
  }
  // Reached only for a value outside the three cases; the caller still gets a refusal rather than
  // silence.
  next(Permission::Refused);
}

void KXCamera::captureImage(KXMethod* method) {
  // Without arguments there is no callback id, so the call ends unanswered.
  if (!method->arguments()) return;
  captureWithArguments(*method->arguments());
}

// Takes plain JSON instead of the method object, the same shape that command_ keeps, so kept
// arguments can be run through here again. Missing options become an empty Json value.
void KXCamera::captureWithArguments(const vor::Json& arguments) {
  std::string cb = callbackIdOf(arguments.size() > 0 ? &arguments[0] : nullptr);
  vor::Json options = arguments.size() > 1 ? arguments[1] : vor::Json();
  // The permission prompt can outlast this call; the captured reference keeps the plugin alive
  // until it is answered.
  rt::Ref<KXCamera> self(this);
  checkCamera([self, cb, options, arguments](Permission p) {
    if (p == Permission::Refused) return self->result(2, "No filming permission", cb);
    // A capture that is up keeps its own options (and its kept call).
    if (self->hasPendingOperation_) return self->result(2, "device busy", cb);
    auto o = KXCameraOption::optionWithJSON(options);
    // 1 means photo and 0, set by startVideoCapture, means video; start tests for 1.
    o->captureMode = 1;
    o->callbackId = cb;
    self->mOptions_ = o;
    if (o->wantsCropFlow()) self->command_ = arguments;
    self->start(o);
  });
}

void KXCamera::startVideoCapture(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  const vor::Json* given = method->getArgumentAtIndex(1);
  // Copied, because the pointer leads into the method's arguments and the continuations may run
  // after those are gone.
  vor::Json options = given ? *given : vor::Json();
  rt::Ref<KXCamera> self(this);
  checkCamera([self, cb, options](Permission p) {
    if (p == Permission::Refused) return self->result(2, "No filming permission", cb);
    // The microphone is asked for only once the camera is granted, so a refused camera never
    // raises a second prompt.
    self->checkMicrophone([self, cb, options](Permission mic) {
      if (mic == Permission::Refused) return self->result(2, "No microphone permissions", cb);
      // Two calls can both be waiting on prompts. The first to continue raises the pending flag,
      // and the second must stop here, before it replaces the options of the running capture.
      if (self->hasPendingOperation_) return self->result(2, "device busy", cb);
      auto o = KXCameraOption::optionWithJSON(options);
      o->captureMode = 0;
      o->callbackId = cb;
      self->mOptions_ = o;
      self->start(o);
    });
  });
}

void KXCamera::stopVideoCapture(KXMethod*) {
  if (hasPendingOperation_ && pickerController_) pickerController_->stopVideoCapture();
}

void KXCamera::getCamera(KXMethod*) {}

// The caller must set captureMode, callbackId and mOptions_ first, since present reads mOptions_
// and not this parameter. Each check that fails answers the page and returns before
// pickerController_ or hasPendingOperation_ is touched.
void KXCamera::start(rt::Ref<KXCameraOption> o) {
  const std::string& cb = o->callbackId;
  if (hasPendingOperation_) return result(2, "device busy", cb);
  // Only 1 selects the front camera; any other value means the rear one.
  auto device = o->cameraDevice == 1 ? UIImagePickerControllerCameraDeviceFront : UIImagePickerControllerCameraDeviceRear;
  bool queries = UIImagePickerController::instancesRespondToCameraQueries();
  // Without per-camera queries the check can only ask whether a camera source exists, not which
  // side it faces.
  bool available = queries ? UIImagePickerController::isCameraDeviceAvailable(device)
                           : UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera);
  if (!available) return result(2, "device invalid", cb);
  bool photo = o->captureMode == 1;
  bool supported;
  if (queries) {
    auto modes = UIImagePickerController::availableCaptureModesForCameraDevice(device);
    auto wanted = photo ? UIImagePickerControllerCameraCaptureModePhoto : UIImagePickerControllerCameraCaptureModeVideo;
    supported = std::find(modes.begin(), modes.end(), wanted) != modes.end();
  } else {
    auto types = UIImagePickerController::availableMediaTypesForSourceType(UIImagePickerControllerSourceTypeCamera);
    supported = std::find(types.begin(), types.end(), photo ? kUTTypeImage : kUTTypeMovie) != types.end();
  }
  if (!supported) return result(2, "no support", cb);

  auto picker = rt::make<KXImagePickerController>();
  picker->setDelegate(this, this);
  picker->setCallbackId(cb);
  picker->animated = true;
  picker->sourceType = UIImagePickerControllerSourceTypeCamera;
  picker->cameraDevice = device;
  // The option's number is cast straight to the picker's enum, so the values that KXCameraOption
  // produces must stay in step with UIImagePickerControllerQualityType.
  picker->videoQuality = static_cast<UIImagePickerControllerQualityType>(o->resolution);
  picker->imageExportPreset = UIImagePickerControllerImageURLExportPresetCurrent;
  // A host that is already held is reused; present then adds the new picker to it.
  if (o->wantsCropFlow() && !emptyViewController_) {
    emptyViewController_ = rt::make<KXEmptyBlackViewController>();
    emptyViewController_->view()->setBackgroundColor(UIColor::clearColor());
  }
  picker->mediaTypes = {photo ? kUTTypeImage : kUTTypeMovie};

  rt::Ref<LMRAppContext> app = appContext();
  std::string dir = o->savePath.value_or("");
  // Any non-zero encodingType gives the photo the jpg extension, and zero gives png. A missing
  // savePath is passed as an empty folder name.
  std::optional<std::string> target =
      photo ? KWPathUtil::absolutePath(dir, "photo_", o->encodingType ? g_lmr_string_jpg : g_lmr_string_png, false, app.get())
            : KWPathUtil::absolutePath(dir, "video_", "mp4", false, app.get());
  if (!target) {
    // The page named a place it may not write: say so rather than shoot into nowhere.
    return toErrorCallback(cb, -5, errorMsgWithCode(-5));
  }
  picker->setSaveFileName(*target);
  if (photo) {
    // A second copy beside the picker's own: dismissImagePickerController lets go of the picker
    // but leaves this path in place.
    saveFileName_ = *target;
  } else {
    picker->videoMaximumDuration = o->videoMaximumDuration;
  }
  // Must come before present: a refused presentation returns through
  // imagePickerControllerDidCancel, which ignores any picker other than this one.
  pickerController_ = picker;
  present(picker);
}

bool KXCamera::popoverSupported() const {
  return KWDeviceOSInfo::systemVersion() <= 2 && rt::getClass("UIPopoverController") &&
         UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
}

CGRect KXCamera::defaultPopRect() const {
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  CGRect b = frame ? frame->bounds() : CGRect{};
  UIDeviceOrientation o = UIDevice::currentDevice()->orientation();
  // Face-up, face-down and unknown orientations fall under the portrait offset.
  bool landscape = o == UIDeviceOrientationLandscapeLeft || o == UIDeviceOrientationLandscapeRight;
  // A frame of 768 by 1024 at the origin has its centre at (384, 512), so in portrait the anchor
  // is a 1 by 1 rectangle at (384, 272). Without a frame the bounds are zero and the portrait
  // anchor is (0, -240).
  return CGRect{{CGRectGetMidX(b), CGRectGetMidY(b) - (landscape ? 160 : 240)}, {1, 1}};
}

// Tries the popover first and falls through to full screen if it cannot be shown. Full screen
// means inside the empty host for the crop flow, or the picker on its own otherwise.
void KXCamera::present(const rt::Ref<KXImagePickerController>& picker) {
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  if (popoverSupported() && frame) {
    if (!picker->popoverController) {
      picker->popoverController = UIPopoverController::popoverWithContentViewController(picker.get());
    }
    // dismissImagePickerController reads this flag to choose its way of closing, so it is taken
    // back below when the popover fails.
    picker->popoverSupported = true;
    bool anchored = mOptions_->rectValid;
    rt::Ref<UIPopoverController> popover = picker->popoverController;
    popover->setDelegate(this, this);
    if (popover->presentPopoverFromRect(anchored ? mOptions_->rect : defaultPopRect(), frame.get(),
                                        anchored ? UIPopoverArrowDirectionAny : UIPopoverArrowDirectionUp,
                                        mOptions_->animation)) {
      picker->presentationAsked();
      hasPendingOperation_ = true;
      return;
    }
    // The frame is not on screen: the camera still shows, full screen.
    popover->setDelegate(nullptr, nullptr);
    // imagePickerControllerDidClose takes the popover route whenever this is set, so it must be
    // empty for a picker shown full screen.
    picker->popoverController = nullptr;
    picker->popoverSupported = false;
  }
  // A camera that cannot be shown ends as a cancel: the page hears it.
  rt::WeakRef<KXImagePickerController> weakPicker(picker.get());
  rt::Ref<KXCamera> self(this);
  auto refused = [self, weakPicker](const std::string&) {
    if (rt::Ref<KXImagePickerController> p = weakPicker.lock()) self->imagePickerControllerDidCancel(p.get());
  };
  if (mOptions_->wantsCropFlow()) {
    emptyViewController_->addImagePicker(picker.get());
    // After a cancelled edit the host is not presented a second time; adding the picker to it is
    // enough.
    if (!editCanceled_) {
      emptyViewController_->setModalPresentationStyle(UIModalPresentationFullScreen);
      presentViewController(emptyViewController_.get(), false, nullptr, refused);
    }
  } else {
    presentViewController(picker.get(), mOptions_->animation, nullptr, refused);
  }
  picker->presentationAsked();
  hasPendingOperation_ = true;
}

// Pass a reference the caller holds itself, not pickerController_: that member is emptied midway,
// and the picker is still needed for the dismissal after it. The pending flag, the options and the
// answer are left to the caller.
void KXCamera::imagePickerControllerDidClose(const rt::Ref<KXImagePickerController>& picker) {
  if (rt::Ref<UIPopoverController> popover = picker->popoverController) {
    popover->dismissPopoverAnimated(picker->animated);
    popover->setDelegate(nullptr, nullptr);
    picker->popoverController = nullptr;
    picker->setDelegate(nullptr, nullptr);
    pickerController_ = nullptr;
    return;
  }
  picker->setDelegate(nullptr, nullptr);
  pickerController_ = nullptr;
  // In the crop flow the picker sits inside the host, so the host is what gets dismissed, without
  // animation.
  if (emptyViewController_ && emptyViewController_->isPresentedOrComing()) {
    emptyViewController_->dismissViewControllerAnimated(false, nullptr);
  } else {
    picker->dismissViewControllerAnimated(picker->animated, nullptr);
  }
}

void KXCamera::imagePickerControllerDidCancel(UIImagePickerController* p) {
  rt::Ref<KXImagePickerController> picker = rt::cast<KXImagePickerController>(rt::Ref<UIImagePickerController>(p));
  // Drops late or repeated events: closing empties pickerController_, so a second cancel from the
  // same picker stops here.
  if (!picker || picker != pickerController_) return;
  imagePickerControllerDidClose(picker);
  hasPendingOperation_ = false;
  // Has to precede the reset below, because a held host is the sign that a crop flow may have
  // callbacks to release.
  if (emptyViewController_) releaseCropCallbacks();
  // The options supply the callback id and so must outlive this line; the picker's own copy serves
  // when they are gone.
  result(2, "cancel", mOptions_ ? mOptions_->callbackId : picker->callbackId());
  mOptions_ = nullptr;
  command_.reset();
  emptyViewController_ = nullptr;
  editCanceled_ = false;
  saveFileName_.clear();
}

void KXCamera::imagePickerControllerDidFailWithError(UIImagePickerController* p, const vor::Error& error) {
  rt::Ref<KXImagePickerController> picker = rt::cast<KXImagePickerController>(rt::Ref<UIImagePickerController>(p));
  if (!picker || picker != pickerController_) return;
  // Copied before the teardown, so the id does not depend on the options or the picker afterwards.
  std::string cb = mOptions_ ? mOptions_->callbackId : picker->callbackId();
  // The outcome of the removal is ignored: the page hears about the failed shot either way.
  if (!picker->saveFileName().empty()) (void)vor::SandboxFolder::removePath(picker->saveFileName());
  imagePickerControllerDidClose(picker);
  hasPendingOperation_ = false;
  if (emptyViewController_) releaseCropCallbacks();
  toErrorCallback(cb, -5, errorMsgWithCode(-5) + ": " + error.message);
  mOptions_ = nullptr;
  command_.reset();
  emptyViewController_ = nullptr;
  editCanceled_ = false;
  saveFileName_.clear();
}

// Closes whichever presentation is up without answering the page. Unlike the cancel path, it
// leaves mOptions_, command_, saveFileName_ and the host as they are.
void KXCamera::dismissImagePickerController() {
  bool animated = mOptions_ ? mOptions_->animation : true;
  if (pickerController_ && pickerController_->popoverSupported && pickerController_->popoverController) {
    pickerController_->popoverController->dismissPopoverAnimated(animated);
    pickerController_->popoverController->setDelegate(nullptr, nullptr);
    // The popover holds the picker: the pair would keep each other.
    pickerController_->popoverController = nullptr;
  } else if (emptyViewController_ && emptyViewController_->isPresentedOrComing()) {
    emptyViewController_->dismissViewControllerAnimated(false, nullptr);
    releaseCropCallbacks();
  } else if (pickerController_ && pickerController_->isPresentedOrComing()) {
    pickerController_->dismissViewControllerAnimated(animated, nullptr);
  }
  // Cut before the reference is dropped, so a picker that something else still holds cannot call
  // back into the plugin.
  if (pickerController_) pickerController_->setDelegate(nullptr, nullptr);
  hasPendingOperation_ = false;
  pickerController_ = nullptr;
  editCanceled_ = false;
}

void KXCamera::popoverControllerDidDismissPopover(UIPopoverController* p) {
  // Clearing the picker's popoverController below may release the last other reference, so this
  // one keeps the popover alive to the end.
  rt::Ref<UIPopoverController> popover(p);
  popover->dismissPopoverAnimated(true);
  popover->setDelegate(nullptr, nullptr);
  rt::Ref<KXImagePickerController> picker = pickerController_;
  // A popover that does not belong to the current picker changes no capture state and sends no
  // answer.
  if (!picker || picker->popoverController != popover) return;
  picker->popoverController = nullptr;
  picker->setDelegate(nullptr, nullptr);
  if (emptyViewController_) releaseCropCallbacks();
  // The id comes from the picker, and an empty one means there is no callback to answer.
  if (std::string cb = picker->callbackId(); !cb.empty()) result(2, "cancel", cb);
  hasPendingOperation_ = false;
  pickerController_ = nullptr;
  mOptions_ = nullptr;
  command_.reset();
  emptyViewController_ = nullptr;
  editCanceled_ = false;
  saveFileName_.clear();
}

// Supplies the anchor again when the popover is about to move, for example on rotation. A given
// rectangle stays fixed, while the default is recomputed from the frame's current bounds and the
// device's orientation.
void KXCamera::popoverControllerWillRepositionPopoverToRect(UIPopoverController*, CGRect* rect, rt::Ref<UIView>*) {
  if (!rect) return;
  *rect = mOptions_ && mOptions_->rectValid ? mOptions_->rect : defaultPopRect();
}

void KXCamera::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  // Frames are matched by id, so the closing of another page's frame leaves this capture running.
  if (!frame || frame->frameID() != JSFrameContextID()) return;
  if (pickerController_) dismissImagePickerController();
  setJSFrameContext(nullptr);
}

std::string KXCamera::pagePath(const std::string& sysPath) const {
  rt::Ref<LMRAppContext> app = appContext();
  if (!app) return sysPath;
  // A path with no page-relative form is returned unchanged, as it is when there is no app
  // context.
  return KWPathUtil::relativePath(sysPath, app.get()).value_or(sysPath);
}
