// The photo picker's navigation controller: its settings and its delegate. The simulated
// user (UISimulatedUser.h, kind "photoPicker") chooses assets by identifier, cancels, or
// tries to choose more than the maximum; without a page to work through (`pageDriver`)
// the picker answers as the grid page would report it.
//
// A pick is checked as the grid would let it happen: every asset must be one this
// application may see (limited access: the user's selection and the application's own
// assets), of a kind the settings allow (images, GIFs, videos), and at most
// `maxImagesCount` of them; more than the maximum tells the delegate
// `pickOverMaxCount` and leaves the picker open, as a tap on one item too many does.
// A finished pick hands over the assets in the order given with their photos (fitted to
// `photoWidth`; videos have none); a single video when videos are picked one at a time
// (`allowPickingMultipleVideo` NO, or a maximum of 1) goes to `didFinishPickingVideo`.
// In crop mode (`cropPhotoHandler` set) a pick of one photo is a tap that opens the
// crop editor: the handler gets it and the picker stays open. With a page shown in the
// picker (`pageDriver` set) the simulated user works through that page: it selects the
// assets with the page's own marks and finishes with its done road (`finishPicking`),
// or cancels with its close control (`cancelButtonClick`).
// The picker does not leave the screen by itself (`autoDismiss` is the presenter's
// business); once a pick finished or was cancelled further answers are refused.
//
// Threads: main thread only. The photos are requested from the photo library (its
// background thread) and the delegate is told on the main queue once all arrived. The
// delegate is held weakly (through its owner, a runtime object).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHImageManager.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIPopoverController.h"
#include "platform/ui/UISimulatedUser.h"
#include "runtime/Result.h"

class QXRVImagePickerController;

class QXRVImagePickerControllerDelegate {
 public:
  virtual ~QXRVImagePickerControllerDelegate() = default;
  // "imagePickerController:didFinishPickingPhotos:sourceAssets:isSelectOriginalPhoto:infos:"
  virtual void imagePickerControllerDidFinishPickingPhotos(QXRVImagePickerController* picker,
                                                           const std::vector<rt::Ref<UIImage>>& photos,
                                                           const std::vector<rt::Ref<PHAsset>>& assets,
                                                           bool isSelectOriginalPhoto) = 0;
  // "imagePickerController:didFinishPickingVideo:sourceAssets:isSelectOriginalPhoto:"; the
  // asset may be null (the video was deleted while the picker showed it).
  // The same with each photo's request information ("...:infos:"); an empty slot is a
  // photo that came without any. Delegates that do not take infos get the call above.
  virtual void imagePickerControllerDidFinishPickingPhotosWithInfos(
      QXRVImagePickerController* picker, const std::vector<rt::Ref<UIImage>>& photos,
      const std::vector<rt::Ref<PHAsset>>& assets, bool isSelectOriginalPhoto,
      const std::vector<std::optional<PHRequestInfo>>& infos) {
    (void)infos;
    imagePickerControllerDidFinishPickingPhotos(picker, photos, assets, isSelectOriginalPhoto);
  }
  virtual void imagePickerControllerDidFinishPickingVideo(QXRVImagePickerController* picker, rt::Ref<UIImage> cover,
                                                          rt::Ref<PHAsset> asset, bool isSelectOriginalPhoto) = 0;
  virtual void rv_imagePickerControllerDidCancel(QXRVImagePickerController* picker) = 0;
  virtual void rv_imagePickerControllerPickOverMaxCount(QXRVImagePickerController* picker) = 0;
  virtual bool isAssetCanSelect(const PHAsset& asset) {
    (void)asset;
    return true;
  }
};

class QXRVImagePickerController : public UINavigationController, public vor::SimulatedDialog {
  RT_DECLARE(QXRVImagePickerController)

 public:
  QXRVImagePickerController() = default;
  // "initWithMaxImagesCount:columnNumber:delegate:".
  QXRVImagePickerController(int64_t maxImagesCount, int64_t columnNumber, QXRVImagePickerControllerDelegate* delegate,
                            rt::Object* owner);
  ~QXRVImagePickerController() override;

  void setDelegate(QXRVImagePickerControllerDelegate* delegate, rt::Object* owner);

  int64_t maxImagesCount = 9;
  int64_t columnNumber = 4;
  bool allowPickingVideo = true;
  bool allowPickingImage = true;
  bool allowPickingGif = false;
  bool allowPickingOriginalPhoto = true;
  bool isSelectOriginalPhoto = false;
  bool allowPickingMultipleVideo = false;
  bool allowPreview = true;
  bool autoDismiss = true;
  bool allowTakePicture = true;
  bool allowTakeVideo = true;
  bool showSelectedIndex = false;
  double photoWidth = 828;
  // Preselected assets, shown as chosen when the picker opens.
  std::vector<rt::Ref<PHAsset>> selectedAssets;
  // Set when a tap on a photo opens the crop editor rather than selecting it (crop
  // mode): a pick of one photo goes here and the picker stays open under the editor.
  std::function<void(rt::Ref<PHAsset>)> cropPhotoHandler;
  // The page the simulated user works through: `pick` selects the assets (in this order,
  // with the original-size choice) and finishes, or leaves the picker open when the page
  // refused one; `cancel` taps its close control.
  struct PageDriver {
    std::function<vor::Result<void>(const std::vector<rt::Ref<PHAsset>>&, bool original)> pick;
    std::function<vor::Result<void>()> cancel;
  };
  PageDriver pageDriver;

  // The pick ends with these assets: the delegate hears them (their photos fitted to
  // `photoWidth`) on the main queue. Once only.
  void finishPicking(std::vector<rt::Ref<PHAsset>> assets, bool original);
  // The close control: the pick ends as cancelled (the delegate's cancel, next turn).
  // The picker stays on screen; the delegate dismisses it.
  void cancelButtonClick();
  // The page's done road has the user's choice: no further answer while its photos are
  // fetched (the next line waits for what comes after the picker), unless the road
  // fails back to the user.
  void doneRoadStarted();
  void doneRoadFailed();

  // Call right after asking the presentation (the user may answer from then on), and
  // when the picker shows again after the crop editor.
  void presentationAsked();
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The progress display of an export in course (a flag here).
  void showProgressHUD() { progressShown_ = true; }
  void hideProgressHUD() { progressShown_ = false; }
  bool progressHUDShownForTesting() const { return progressShown_; }
  // A page's tap on one item too many: the delegate hears it on the next main-queue turn.
  void reportPickOverMaxCount();
  // The delegate for a page's finish call, with the owner that keeps it alive for the
  // call; both null once the owner is gone.
  std::pair<QXRVImagePickerControllerDelegate*, rt::Ref<rt::Object>> pickerDelegate() const;

  // The simulated user: picks these assets (identifiers), with the original-size
  // choice (refused when the picker does not offer it).
  vor::Result<void> simulatePickAssets(const std::vector<std::string>& identifiers, bool original);

  // vor::SimulatedDialog
  std::string simulatedKind() const override { return "photoPicker"; }
  std::vector<std::string> simulatedButtonTitles() const override { return {}; }
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;
  bool simulatedAnswered() const override { return answered_; }
  // A page pushed over the first one (the preview, the editor) covers the picker: the
  // simulated user's next dialog is what that page shows, not the picker.
  void setCoveredByPage(bool covered);
  // Shown in a popover: the tap outside it (UIPopoverController.h).
  vor::Result<void> simulateBackdropTap() override { return UIPopoverController::simulateTapOutsideOf(this); }

 private:
  void finish(std::vector<rt::Ref<PHAsset>> assets, bool original);

  QXRVImagePickerControllerDelegate* delegate_ = nullptr;
  rt::WeakRef<rt::Object> delegateOwner_;
  bool answered_ = false;
  bool progressShown_ = false;
  bool underEditor_ = false;
  bool coveredByPage_ = false;
};
