// The platform's image picker: the camera (source type camera) and the system's own
// library picker (source photo library): its settings, the class queries that say what
// the device's cameras can do, and the delegate that hears the shot, the chosen item or
// the cancel.
//
// With the library source the picker is the simulated user's dialog of kind
// "photoPicker": `simulateChoose` hands over the item the user chose (an image or a
// movie's file URL, as the finish's info carries it), refused when its type is not one
// of `mediaTypes`.
//
// The cameras are simulated: `setHardware` says which cameras exist and what each can
// capture, and the shutter is a function the simulated device installs (`setShutter`),
// which makes the photo (an image with an orientation) or the recording (a file in the
// temporary folder with its ".largeThumbnail" companion). While shown, the picker is the
// simulated user's dialog of kind "camera": `simulateShoot` takes the photo or records
// the clip (a shot the shutter cannot make ends the picker: the delegate hears
// `imagePickerControllerDidFailWithError`, and the world line the error), `simulateCancel`
// is the cancel button; `stopVideoCapture` ends a recording
// as the stop button does. Each picker answers once.
//
// Threads: main thread only. The delegate is told on the main queue, after the shutter
// has run (it blocks while a clip is encoded). It is held weakly through its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIPopoverController.h"
#include "platform/ui/UISimulatedUser.h"
#include "runtime/Result.h"

enum UIImagePickerControllerSourceType : int64_t {
  UIImagePickerControllerSourceTypePhotoLibrary = 0,
  UIImagePickerControllerSourceTypeCamera = 1,
  UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2,
};
enum UIImagePickerControllerCameraDevice : int64_t {
  UIImagePickerControllerCameraDeviceRear = 0,
  UIImagePickerControllerCameraDeviceFront = 1,
};
enum UIImagePickerControllerCameraCaptureMode : int64_t {
  UIImagePickerControllerCameraCaptureModePhoto = 0,
  UIImagePickerControllerCameraCaptureModeVideo = 1,
};
// High, medium, low, 640×480, 1280×720, 960×540.
enum UIImagePickerControllerQualityType : int64_t {
  UIImagePickerControllerQualityTypeHigh = 0,
  UIImagePickerControllerQualityTypeMedium = 1,
  UIImagePickerControllerQualityTypeLow = 2,
  UIImagePickerControllerQualityType640x480 = 3,
  UIImagePickerControllerQualityTypeIFrame1280x720 = 4,
  UIImagePickerControllerQualityTypeIFrame960x540 = 5,
};
enum UIImagePickerControllerImageURLExportPreset : int64_t {
  UIImagePickerControllerImageURLExportPresetCompatible = 0,
  UIImagePickerControllerImageURLExportPresetCurrent = 1,
};

inline constexpr char kUTTypeImage[] = "public.image";
inline constexpr char kUTTypeMovie[] = "public.movie";

// The finish's info: media type, the photo (photos), the recording's file URL (videos).
struct UIImagePickerMediaInfo {
  std::string mediaType;
  rt::Ref<UIImage> originalImage;
  std::optional<std::string> mediaURL;
};

class UIImagePickerController;

class UIImagePickerControllerDelegate {
 public:
  virtual ~UIImagePickerControllerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker,
                                                                  const UIImagePickerMediaInfo& info) = 0;
  virtual void imagePickerControllerDidCancel(UIImagePickerController* picker) = 0;
  // The shot could not be taken or handed over (the disk full, the sandbox's disk
  // budget spent): the picker is done. By default it counts as a cancel.
  virtual void imagePickerControllerDidFailWithError(UIImagePickerController* picker, const vor::Error&) {
    imagePickerControllerDidCancel(picker);
  }
};

class UIImagePickerController : public UINavigationController, public vor::SimulatedDialog {
  RT_DECLARE(UIImagePickerController)

 public:
  // Its own camera screen is the root of its stack; what is pushed goes above it.
  UIImagePickerController();
  ~UIImagePickerController() override;

  // --- what the device can do ---------------------------------------------------------
  static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);
  static std::vector<std::string> availableMediaTypesForSourceType(UIImagePickerControllerSourceType type);
  static bool isCameraDeviceAvailable(UIImagePickerControllerCameraDevice device);
  // Empty for a camera that is missing.
  static std::vector<UIImagePickerControllerCameraCaptureMode> availableCaptureModesForCameraDevice(
      UIImagePickerControllerCameraDevice device);
  // Whether pickers answer the per-camera availability and capture-mode queries (older
  // systems have only the source-level ones).
  static bool instancesRespondToCameraQueries();

  struct Camera {
    bool present = true;
    bool photo = true;
    bool video = true;
  };
  struct Hardware {
    Camera rear;
    Camera front;
    bool cameraQueries = true;
  };
  static void setHardware(Hardware hardware);
  static Hardware hardware();
  // Makes the shot for `picker` (its capture mode and camera); an error text when it
  // cannot. Without a shutter nothing can be shot.
  using Shutter = std::function<vor::Result<UIImagePickerMediaInfo>(const UIImagePickerController& picker)>;
  static void setShutter(Shutter shutter);

  // --- settings ---------------------------------------------------------------------
  void setDelegate(UIImagePickerControllerDelegate* delegate, rt::Object* owner);
  UIImagePickerControllerSourceType sourceType = UIImagePickerControllerSourceTypePhotoLibrary;
  UIImagePickerControllerCameraDevice cameraDevice = UIImagePickerControllerCameraDeviceRear;
  UIImagePickerControllerQualityType videoQuality = UIImagePickerControllerQualityTypeMedium;
  UIImagePickerControllerImageURLExportPreset imageExportPreset =
      UIImagePickerControllerImageURLExportPresetCompatible;
  std::vector<std::string> mediaTypes{kUTTypeImage};
  double videoMaximumDuration = 600;
  // Whether the media types ask for a recording rather than a photo.
  bool capturesVideo() const;

  // Ends a recording in course (the stop button); nothing in photo mode or once answered.
  void stopVideoCapture();

  // Call right after asking the presentation (the user may answer from then on).
  void presentationAsked();
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The shutter button (photo) or a whole recording (video).
  vor::Result<void> simulateShoot();

  // The library source: the user chose this item.
  vor::Result<void> simulateChoose(UIImagePickerMediaInfo info);

  // vor::SimulatedDialog
  std::string simulatedKind() const override {
    return sourceType == UIImagePickerControllerSourceTypeCamera ? "camera" : "photoPicker";
  }
  std::vector<std::string> simulatedButtonTitles() const override { return {}; }
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;
  bool simulatedAnswered() const override { return answered_; }
  // Shown in a popover: the tap outside it (UIPopoverController.h).
  vor::Result<void> simulateBackdropTap() override { return UIPopoverController::simulateTapOutsideOf(this); }

  // Back to two cameras that do everything, no shutter.
  static void resetForTesting();

 private:
  UIImagePickerControllerDelegate* delegate_ = nullptr;
  rt::WeakRef<rt::Object> delegateOwner_;
  bool answered_ = false;
};
