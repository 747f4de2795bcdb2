/*
 * Holds one process-wide description of simulated cameras plus a shutter function, and turns a
 * simulated user's action on a picker into a single delegate call. The class queries work from a
 * copy of that description taken under a lock. A shown picker is registered as the simulated
 * user's dialog; shooting, choosing or cancelling then marks it answered, takes the dialog away
 * and queues the delegate call on the main queue. The delegate therefore hears the answer after
 * the simulate call has queued it, and just while its owner is still alive.
 */
#include "platform/media/UIImagePickerController.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/Dispatch.h"

RT_DEFINE(UIImagePickerController, UINavigationController)

namespace {

// The mutex guards both fields. Code here copies a field out under the lock and works on the copy.
struct State {
  std::mutex m;
  UIImagePickerController::Hardware hardware;
  UIImagePickerController::Shutter shutter;
};

// Allocated once and never deleted, so code that runs during static destruction can still use the
// mutex and the fields.
State& state() {
  static State* s = new State();
  return *s;
}

// A device value other than front is answered with the rear camera.
UIImagePickerController::Camera cameraOf(UIImagePickerControllerCameraDevice device) {
  auto hw = UIImagePickerController::hardware();
  return device == UIImagePickerControllerCameraDeviceFront ? hw.front : hw.rear;
}

}  // namespace

UIImagePickerController::UIImagePickerController() {
  auto screen = rt::make<UIViewController>();
  setViewControllers({screen}, false);
}

// Covers a picker destroyed without having disappeared first, so the simulated user is not left
// with a dangling dialog pointer.
UIImagePickerController::~UIImagePickerController() { vor::SimulatedUser::dialogGone(this); }

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type) {
  if (type != UIImagePickerControllerSourceTypeCamera) return true;
  auto hw = hardware();
  return hw.rear.present || hw.front.present;
}

// For the camera source the two cameras are pooled: with a rear camera that takes photos only and
// a front one that records only, both types are listed though neither camera does both.
std::vector<std::string> UIImagePickerController::availableMediaTypesForSourceType(
    UIImagePickerControllerSourceType type) {
  if (type != UIImagePickerControllerSourceTypeCamera) return {kUTTypeImage, kUTTypeMovie};
  auto hw = hardware();
  std::vector<std::string> types;
  if ((hw.rear.present && hw.rear.photo) || (hw.front.present && hw.front.photo)) types.push_back(kUTTypeImage);
  if ((hw.rear.present && hw.rear.video) || (hw.front.present && hw.front.video)) types.push_back(kUTTypeMovie);
  return types;
}

bool UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDevice device) {
  return cameraOf(device).present;
}

std::vector<UIImagePickerControllerCameraCaptureMode> UIImagePickerController::availableCaptureModesForCameraDevice(
    UIImagePickerControllerCameraDevice device) {
  Camera c = cameraOf(device);
  std::vector<UIImagePickerControllerCameraCaptureMode> modes;
  if (!c.present) return modes;
  if (c.photo) modes.push_back(UIImagePickerControllerCameraCaptureModePhoto);
  if (c.video) modes.push_back(UIImagePickerControllerCameraCaptureModeVideo);
  return modes;
}

bool UIImagePickerController::instancesRespondToCameraQueries() { return hardware().cameraQueries; }

void UIImagePickerController::setHardware(Hardware hardware) {
  std::lock_guard g(state().m);
  state().hardware = hardware;
}

UIImagePickerController::Hardware UIImagePickerController::hardware() {
  std::lock_guard g(state().m);
  return state().hardware;
}

void UIImagePickerController::setShutter(Shutter shutter) {
  std::lock_guard g(state().m);
  state().shutter = std::move(shutter);
}

// The delegate is a raw pointer, so `owner` must be an object whose life covers the delegate's:
// the queued calls lock the owner before they touch the pointer.
void UIImagePickerController::setDelegate(UIImagePickerControllerDelegate* delegate, rt::Object* owner) {
  delegate_ = delegate;
  delegateOwner_ = rt::WeakRef<rt::Object>(owner);
}

// With both types listed this is false: {image, movie} counts as a photo picker, and
// `stopVideoCapture` then does nothing.
bool UIImagePickerController::capturesVideo() const {
  return std::find(mediaTypes.begin(), mediaTypes.end(), kUTTypeMovie) != mediaTypes.end() &&
         std::find(mediaTypes.begin(), mediaTypes.end(), kUTTypeImage) == mediaTypes.end();
}

void UIImagePickerController::presentationAsked() {
  if (!answered_) vor::SimulatedUser::dialogShown(this, this);
}

// Registers again after `presentationAsked`, because `viewWillDisappear` takes the dialog away and
// an unanswered picker may come back into view.
void UIImagePickerController::viewDidAppear(bool animated) {
  UINavigationController::viewDidAppear(animated);
  if (!answered_) vor::SimulatedUser::dialogShown(this, this);
}

void UIImagePickerController::viewWillDisappear(bool animated) {
  vor::SimulatedUser::dialogGone(this);
  UINavigationController::viewWillDisappear(animated);
}

void UIImagePickerController::stopVideoCapture() {
  if (answered_ || !capturesVideo()) return;
  (void)simulateShoot();
}

// Code 2 means the picker was already answered, code 1 any other refusal. The refusals before the
// shutter runs leave the picker open for another try; a shutter that fails closes it. The shutter
// runs synchronously, and `answered_` is set once it returns.
vor::Result<void> UIImagePickerController::simulateShoot() {
  using R = vor::Result<void>;
  if (answered_) return R::failure(2, "the camera was already answered");
  if (sourceType != UIImagePickerControllerSourceTypeCamera) return R::failure(1, "the picker is not a camera");
  Shutter shutter;
  {
    // The shutter is copied under the lock and run outside it: the mutex is not recursive, so a
    // shutter that called `hardware()` with the lock held would deadlock.
    std::lock_guard g(state().m);
    shutter = state().shutter;
  }
  if (!shutter) return R::failure(1, "the device has no camera to shoot with");
  auto shot = shutter(*this);
  if (!shot) {
    // The picker is answered either way: a page never waits for a shot that failed.
    answered_ = true;
    vor::SimulatedUser::dialogGone(this);
    // The strong reference keeps the picker alive until the queued block has run, even if it is
    // dismissed and released meanwhile.
    rt::Ref<UIImagePickerController> self(this);
    vor::mainQueue().async([self, error = shot.error()] {
      rt::Ref<rt::Object> still = self->delegateOwner_.lock();
      if (still && self->delegate_) self->delegate_->imagePickerControllerDidFailWithError(self.get(), error);
    });
    return R::failure(1, shot.error().message);
  }
  answered_ = true;
  vor::SimulatedUser::dialogGone(this);
  rt::Ref<UIImagePickerController> self(this);
  vor::mainQueue().async([self, info = std::move(*shot)] {
    // Holding the locked owner in a local keeps it alive for the whole delegate call.
    rt::Ref<rt::Object> still = self->delegateOwner_.lock();
    if (still && self->delegate_) self->delegate_->imagePickerControllerDidFinishPickingMediaWithInfo(self.get(), info);
  });
  return {};
}

// The refusals come before any state changes, so a wrong item leaves the picker open and the user
// can choose again.
vor::Result<void> UIImagePickerController::simulateChoose(UIImagePickerMediaInfo info) {
  using R = vor::Result<void>;
  if (answered_) return R::failure(2, "the picker was already answered");
  if (sourceType == UIImagePickerControllerSourceTypeCamera) return R::failure(1, "the picker is a camera");
  if (std::find(mediaTypes.begin(), mediaTypes.end(), info.mediaType) == mediaTypes.end()) {
    return R::failure(1, "the picker does not offer " + info.mediaType);
  }
  // An image must carry `originalImage`; any other offered type must carry `mediaURL`.
  if (info.mediaType == kUTTypeImage ? !info.originalImage : !info.mediaURL) {
    return R::failure(1, "the chosen item has no content");
  }
  answered_ = true;
  vor::SimulatedUser::dialogGone(this);
  rt::Ref<UIImagePickerController> self(this);
  vor::mainQueue().async([self, info = std::move(info)] {
    rt::Ref<rt::Object> still = self->delegateOwner_.lock();
    if (still && self->delegate_) self->delegate_->imagePickerControllerDidFinishPickingMediaWithInfo(self.get(), info);
  });
  return {};
}

vor::Result<void> UIImagePickerController::simulateTap(int64_t) {
  return vor::Result<void>::failure(1, "the camera has no buttons to tap by number");
}

// Works for both the camera and the library source, and uses up the picker's one answer just as a
// shot or a choice does.
vor::Result<void> UIImagePickerController::simulateCancel() {
  if (answered_) return vor::Result<void>::failure(2, "the camera was already answered");
  answered_ = true;
  vor::SimulatedUser::dialogGone(this);
  rt::Ref<UIImagePickerController> self(this);
  vor::mainQueue().async([self] {
    rt::Ref<rt::Object> owner = self->delegateOwner_.lock();
    if (owner && self->delegate_) self->delegate_->imagePickerControllerDidCancel(self.get());
  });
  return {};
}

// Resets just the shared state; existing pickers keep their settings and their answer.
void UIImagePickerController::resetForTesting() {
  std::lock_guard g(state().m);
  state().hardware = Hardware{};
  state().shutter = nullptr;
}
