// The picker's preview page: the chosen album's assets one per screen, paged by a
// horizontal swipe, with a bar (back, the select mark with its order number) and a
// toolbar (Edit, Full image with the shown asset's size, Done with the selection count).
//
// Selection follows the grid's rules (the maximum goes to the picker's delegate; a
// video with photos is refused when videos are not picked together). The full-image
// choice follows the option's compressMode: 0 no button, 1 the button greyed and fixed
// on, 2 a toggle whose value reaches the picker and the back and done blocks.
// Done with a crop size on a photo opens the crop editor instead of finishing; with an
// empty selection (and no minimum) it takes the shown asset. While the shown asset's
// iCloud original downloads, Done waits behind an alert and runs again once it arrived.
// Download progress is kept per asset, so swiping away from a half-loaded photo does not
// hold Done on the others.
// A pager position saved at an orientation change is applied at the next layout only.
// A single tap on a page hides both bars, the next shows them. A video page carries a
// play button; its video plays until the page is swiped away, when it pauses and the
// button comes back.
//
// Threads: main thread only; download progress arrives on a library thread and is
// handed to the main queue.
#pragma once

#include "packages/editor/JWPhotoEditingController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "packages/photopicker/KXBaseOption.h"
#include "packages/picker/QXRVAssetModel.h"
#include "packages/picker/QXRVImagePickerController.h"
#include "platform/media/AVPlayer.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"

class QXRVPhotoPreviewController : public UIViewController, public JWPhotoEditingControllerDelegate {
  RT_DECLARE(QXRVPhotoPreviewController)

 public:
  QXRVPhotoPreviewController() = default;

  void setPicker(QXRVImagePickerController* picker) { picker_ = picker; }
  // The pages; empty means the picker's selection (opened from Preview).
  std::vector<rt::Ref<QXRVAssetModel>> models;
  // The selection shared with the grid; the page edits it in place.
  std::vector<rt::Ref<QXRVAssetModel>>* selectedModels = nullptr;
  int64_t currentIndex = 0;
  bool isSelectOriginalPhoto = false;
  rt::Ref<KXBaseOption> option;
  int64_t minImagesCount = 0;

  std::function<void(rt::Ref<QXRVAssetModel>)> editPhotoImageBlock;
  std::function<void(bool isSelectOriginalPhoto)> backButtonClickBlock;
  std::function<void(bool isSelectOriginalPhoto)> doneButtonClickBlock;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  bool prefersStatusBarHidden() const override { return true; }

  // User actions.
  void backButtonClick();
  void select();
  void editPhotoButtonClick();
  void originalPhotoButtonClick();
  void doneButtonClick();
  void scrollToPage(int64_t index);
  // A single tap on a page: toggles both bars.
  void didTapPreviewCell();
  bool isHideNaviBar() const { return hideBars_; }
  // The video page's play button.
  void playVideo(int64_t index);
  // The editor's answers: an edited image (null: finished without one), or cancel.
  void updateEditPhoto(rt::Ref<UIImage> image);
  void photoEditingDidCancel();
  void photoEditingControllerDidFinishPhotoEdit(JWPhotoEditingController*, rt::Ref<UIImage> edited) override {
    updateEditPhoto(std::move(edited));
  }
  void photoEditingControllerDidCancel(JWPhotoEditingController*) override { photoEditingDidCancel(); }
  // The status bar turned: the shown page is kept for the next layout.
  void statusBarOrientationDidChange();
  // An iCloud download's progress for one asset (main thread).
  void setDownloadProgress(const std::string& assetId, double progress);

  void refreshNaviBarAndBottomBarState();

  const rt::Ref<UIView>& pagerForTesting() const { return pager_; }
  const rt::Ref<UIButton>& selectButton() const { return selectButton_; }
  const rt::Ref<UIButton>& editButton() const { return editButton_; }
  const rt::Ref<UIButton>& originalButton() const { return originalButton_; }
  const rt::Ref<UILabel>& originalSizeLabel() const { return originalSizeLabel_; }
  const rt::Ref<UIButton>& doneButton() const { return doneButton_; }
  const rt::Ref<UILabel>& indexLabel() const { return indexLabel_; }
  bool iCloudAlertShown() const { return iCloudAlert_; }
  const std::string& lastAlertForTesting() const { return lastAlert_; }
  rt::Ref<UIImageView> pageView(int64_t i) const { return pages_.at(static_cast<size_t>(i)); }
  // The video page's play button and player (null on other pages, and before a play).
  rt::Ref<UIButton> playButton(int64_t i) const;
  rt::Ref<AVPlayer> playerForTesting(int64_t i) const;

 private:
  std::vector<rt::Ref<QXRVAssetModel>>& selection();
  void layoutPages();
  void loadPageImage(int64_t i);
  bool currentIsDownloading() const;
  std::string currentSizeText() const;

  rt::WeakRef<QXRVImagePickerController> picker_;
  std::vector<rt::Ref<QXRVAssetModel>> ownSelection_;
  rt::Ref<UIView> pager_;
  std::vector<rt::Ref<UIImageView>> pages_;
  rt::Ref<UIButton> backButton_, selectButton_, editButton_, originalButton_, doneButton_;
  rt::Ref<UILabel> indexLabel_, originalSizeLabel_;
  std::map<std::string, double> progress_;
  std::map<int64_t, rt::Ref<UIButton>> playButtons_;
  std::map<int64_t, rt::Ref<AVPlayer>> players_;
  bool hideBars_ = false;
  int64_t savedIndex_ = -1;
  bool iCloudAlert_ = false;
  bool doneWaiting_ = false;
  std::string lastAlert_;
};
