// The camera feature: take one photo or record one video with the device's camera into
// a file under the page's folder.
//
//   captureImage [callback, options]       a photo: "photo_<n>.jpg" (or ".png" with
//                                           "format": "png"), scaled so its long side is
//                                           1280 / 960 / 640 for the resolutions
//                                           "1280*720" (default) / "960*540" / "640*480",
//                                           else upright at its own size; compressed by
//                                           the 1080 rule at quality 0.5 with "sizeType":
//                                           ["compressed"]. With "crop": {"width",
//                                           "height"} the photo goes through the crop-to-
//                                           size editor first.
//   startVideoCapture [callback, options]  a video: "video_<n>.mp4", compressed by the
//                                           core (default) or copied ("videoCompress":
//                                           false); needs the microphone as well.
//   stopVideoCapture []                    ends a recording in course.
//   getCamera []                           nothing.
//
// The answer is the file's page path ("_doc/photo_3.jpg"). Refusals are status 2 with
// the error object {code 2, message}: "No filming permission", "No microphone
// permissions", "device busy" (a capture is already up; it goes on), "device invalid"
// (no such camera), "no support" (the camera cannot take that kind), "cancel", "Video
// export failed". A photo or crop result that cannot be written answers code -5.
//
// On a pad with a core system version of 2 or less the camera shows in a popover
// anchored at the options' "popover" rectangle ({"left", "top", "width", "height"} in
// the calling frame's points; arrows on every side), or, without a usable one, at a
// point 240 points (160 in landscape) above the frame's centre with the arrow up. A tap
// outside the popover answers "cancel"; a photo taken there is never cropped.
//
// Threads: actions, permission continuations, the picker's events and every answer of
// a plain capture run on the main thread; photos are scaled, encoded and written and
// videos copied on the core's background runner (compression on its worker); a crop
// result is scaled, encoded and written on the global queue the editor answers on, and
// answered from there. Work in flight holds the plugin and the picker it started with.
#pragma once

#include <string>

#include "core/engine/KXPlugin.h"
#include "plugins/camera/KXCameraOption.h"
#include "plugins/camera/KXEmptyBlackViewController.h"
#include "plugins/camera/KXImagePickerController.h"
#include "runtime/NSString.h"

class ProgressHUD;

class KXCamera : public KXPlugin, public UIImagePickerControllerDelegate, public UIPopoverControllerDelegate {
  RT_DECLARE(KXCamera)

 public:
  KXCamera() = default;
  ~KXCamera() override;

  void captureImage(KXMethod* method);
  void startVideoCapture(KXMethod* method);
  void stopVideoCapture(KXMethod* method);
  void getCamera(KXMethod* method);

  // The permission as the navigator asks for it: the core's status key (restricted and
  // denied: denied; authorized: authorized; anything else: not determined).
  static rt::Ref<NSString> authorizationStatusForVideoType();
  // The plugin's permission hook: 3 on the oldest systems (no status), else 1 refused,
  // 0 not determined, 3 anything else.
  int64_t authorizeStatus();

  // The calling frame closing closes the camera without an answer.
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;

  // UIImagePickerControllerDelegate
  void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker,
                                                          const UIImagePickerMediaInfo& info) override;
  void imagePickerControllerDidCancel(UIImagePickerController* picker) override;
  // A shot that could not be made or handed over (a full disk, the disk budget): -5 with
  // why, and the name reserved for it removed.
  void imagePickerControllerDidFailWithError(UIImagePickerController* picker, const vor::Error& error) override;

  // UIPopoverControllerDelegate
  void popoverControllerDidDismissPopover(UIPopoverController* popover) override;
  void popoverControllerWillRepositionPopoverToRect(UIPopoverController* popover, CGRect* rect,
                                                    rt::Ref<UIView>* view) override;

  // "result:message:callBackId:": status 1 answers the text, any other status s the
  // error object {code s, message}.
  void result(int status, const std::string& message, const std::string& callbackId);
  // Before a capture's answer: web views whose page was lost while the camera was up
  // are loaded again, so the answer has somewhere to go.
  void recoveryCrashWebview();

  // `processImage:`: scaled by the option's resolution (see above), upright.
  static rt::Ref<UIImage> processImage(const rt::Ref<UIImage>& image, int64_t resolution);
  // `saveImage:encodingType:properties:toFile:`: JPEG (any non-zero type) or PNG,
  // replacing the file; false when nothing was written.
  // Written through the sandbox's door (charged to its disk budget); the failure says why.
  static vor::Result<void> saveImage(const rt::Ref<UIImage>& image, int64_t encodingType, const std::string& path);
  // The shot's photo as the camera writes it: `processImage`, the 1080-point rule at
  // quality 0.5 unless `compressMode` is 1 (the original), then `saveImage`. A photo
  // decoded on use (the shutter's) is decoded straight to the size it is written at
  // whenever it is scaled. Blocks while it works.
  static vor::Result<void> writePhoto(rt::Ref<UIImage> image, int64_t resolution, int64_t compressMode,
                                      int64_t encodingType, const std::string& path);

  bool hasPendingOperationForTesting() const { return hasPendingOperation_; }
  rt::Ref<KXImagePickerController> pickerForTesting() const { return pickerController_; }
  rt::Ref<KXEmptyBlackViewController> hostForTesting() const { return emptyViewController_; }

 private:
  enum class Permission { Granted, Refused };
  void checkCamera(std::function<void(Permission)> next);
  void checkMicrophone(std::function<void(Permission)> next);
  void captureWithArguments(const vor::Json& arguments);
  void start(rt::Ref<KXCameraOption> options);
  void present(const rt::Ref<KXImagePickerController>& picker);
  bool popoverSupported() const;
  // The anchor when the options give none, in the calling frame's coordinates.
  CGRect defaultPopRect() const;
  void imagePickerControllerDidClose(const rt::Ref<KXImagePickerController>& picker);
  void dismissImagePickerController();
  std::string pagePath(const std::string& sysPath) const;

  // Results (KXCamera+Results.cpp).
  void processPhoto(const rt::Ref<KXImagePickerController>& picker, const rt::Ref<KXCameraOption>& o,
                    rt::Ref<UIImage> image);
  void processVideo(const rt::Ref<KXImagePickerController>& picker, const rt::Ref<KXCameraOption>& o,
                    std::optional<std::string> mediaURL, rt::Ref<ProgressHUD> waiting);
  void saveVideoCaptureSuccess(const rt::Ref<KXImagePickerController>& picker, rt::Ref<ProgressHUD> waiting);
  void saveVideoCaptureFailed(const rt::Ref<KXImagePickerController>& picker, rt::Ref<ProgressHUD> waiting);
  void endCapture(const rt::Ref<KXImagePickerController>& picker);
  // The shot, on the background runner.
  void process(const rt::Ref<KXImagePickerController>& picker, const UIImagePickerMediaInfo& info,
               rt::Ref<ProgressHUD> waiting);
  rt::Ref<ProgressHUD> showWaiting();
  void openCropEditor(const rt::Ref<KXImagePickerController>& picker, rt::Ref<UIImage> image);
  void cropFailed(const std::string& callbackId, const std::string& why = {});
  void cropSucceeded(rt::Ref<UIImage> image, rt::Ref<KXCameraOption> options, std::string saveFileName,
                     std::string callbackId);
  // The crop flow is over: the manager's callbacks, which hold this plugin, go.
  void releaseCropCallbacks();

  rt::Ref<KXImagePickerController> pickerController_;
  rt::Ref<KXCameraOption> mOptions_;
  bool hasPendingOperation_ = false;
  // The arguments of a crop-to-size capture, to reopen the camera after a crop cancel.
  std::optional<vor::Json> command_;
  rt::Ref<KXEmptyBlackViewController> emptyViewController_;
  bool editCanceled_ = false;
  std::string saveFileName_;
};
