// The picker's grid page: one album's assets in columns, each with a select mark (its
// order number when the picker shows them), the rules that decide whether a tap on the
// mark selects, and what a tap on the picture does: in crop mode it opens the crop
// editor on the photo (the edited image when there is one); otherwise it hands the
// album over to the preview page, through `previewHandler`.
//
// Selection rules, checked in this order on a select (deselect always works):
//   - a video shorter than `videoMinimumDuration` or longer than `videoMaximumDuration`
//     (seconds; 0 means no limit) is refused with an alert;
//   - when videos are not picked together with photos (`allowPickingMultipleVideo` NO),
//     a video next to photos, or a photo next to a video, is refused with an alert;
//   - at `maxImagesCount` the picker's delegate is told `pickOverMaxCount` once and
//     nothing changes.
//
// The title is a capsule (WQRVPhotoTitleView) that opens the list of albums; choosing one
// shows it with the current selection marked. Under limited access the grid ends with an
// add cell, whose tap calls `limitedPickerHandler` (where the system's limited-library
// picker is shown); a change of the library then reloads the shown album (found again
// by its collection, not its name), dropping selected assets that vanished. With full
// access changes do not reload: the page keeps the access status it read at load.
//
// Done (QXRVPhotoPickerController+Done.cpp) drops selected assets the library lost, asks
// for every selected photo (downloading iCloud originals, with one notice per pick),
// saves each edited photo as a new library photo reported with its own new asset, scales
// the others to the picker's `photoWidth`, and hands the result to the picker's delegate
// in selection order. A failed download ends the pick attempt: the notice and indicator
// go and Done works again. The toolbar and frames are in +Layout.cpp.
//
// The close control (44x44, 8 points from the left, centred on the bar) sits on the
// picker's own view while the grid shows; under the preview or the editor it is gone.
// Its tap cancels the pick through the picker. A tap in the bottom quarter below the
// open album list closes the list without a change.
//
// Threads: main thread only; thumbnails come from the image manager on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packages/photopicker/KXBaseOption.h"
#include "packages/photopicker/WQRVPhotoTitleView.h"
#include "packages/photopicker/iOS14GalleryAdapter.h"
#include "packages/picker/QXRVAssetModel.h"
#include "packages/picker/QXRVImagePickerController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"

class QXRVPhotoPickerController : public UIViewController {
  RT_DECLARE(QXRVPhotoPickerController)

 public:
  // Why a select was refused; None when it went through.
  enum class Refusal { None, OverMaximum, MixedKinds, VideoTooShort, VideoTooLong };

  QXRVPhotoPickerController() = default;
  ~QXRVPhotoPickerController() override;

  // The picker this page is shown in (its settings, delegate and selection).
  void setPicker(QXRVImagePickerController* picker) { picker_ = picker; }
  rt::Ref<QXRVAlbumModel> model;
  // Set with a crop size: taps open the crop editor, no select marks.
  rt::Ref<KXBaseOption> option;
  double videoMinimumDuration = 0;
  double videoMaximumDuration = 0;
  // The preview hand-off: the album's models and the tapped index. Unset, the preview
  // page is pushed, sharing the selection; its Done reaches `doneHandler`.
  std::function<void(const std::vector<rt::Ref<QXRVAssetModel>>&, int64_t)> previewHandler;
  std::function<void(const std::vector<rt::Ref<QXRVAssetModel>>&)> doneHandler;
  // A negative index pages through the selection (the toolbar's Preview).
  void pushPhotoPreviewController(int64_t index);

  // Every album, camera roll first; read when the view loads.
  std::vector<rt::Ref<QXRVAlbumModel>> albums;
  std::function<void()> limitedPickerHandler;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void setupCustomCloseButton();
  void layoutCustomCloseButton();
  void removeCustomCloseButton();
  void navLeftBarButtonClick();
  const rt::Ref<UIButton>& closeButton() const { return closeButton_; }
  const rt::Ref<UIView>& albumListDismissAreaForTesting() const { return emptyContainer_; }

  bool isCropMode() const;
  // The mark's action; the refusal tells why nothing changed.
  Refusal toggleSelect(int64_t index);
  // The picture's action.
  void didTapCell(int64_t index);
  // Shows the album again (after a change of album or of the library).
  void reloadData();

  // The capsule's action: opens or closes the album list.
  void clickTitleView();
  bool isAlbumListShown() const { return albumList_ && !albumList_->isHidden(); }
  void selectAlbum(int64_t index);
  const rt::Ref<WQRVPhotoTitleView>& titleView() const { return titleView_; }
  const rt::Ref<UIView>& albumListForTesting() const { return albumList_; }
  const rt::Ref<QXRVAddCollectionViewCell>& addCellForTesting() const { return addCell_; }
  int64_t reloadsForTesting() const { return reloads_; }

  const std::vector<rt::Ref<QXRVAssetModel>>& selectedModels() const { return selected_; }
  // 1-based order of the model in the selection; 0 when not selected.
  int64_t orderOf(const QXRVAssetModel& m) const;
  const std::vector<rt::Ref<UIView>>& cellsForTesting() const { return cells_; }
  rt::Ref<UIButton> markForTesting(int64_t i) const { return marks_.at(static_cast<size_t>(i)); }
  const std::string& lastAlertForTesting() const { return lastAlert_; }
  CGSize itemSize();

  // --- finishing the pick -------------------------------------------------------------
  using Photos = std::vector<rt::Ref<UIImage>>;
  using Assets = std::vector<rt::Ref<PHAsset>>;
  using Infos = std::vector<std::optional<PHRequestInfo>>;
  void doneButtonClick();
  // Drops every selected entry whose asset the library no longer holds.
  void cleanIsNotExistImage();
  static bool isDonwloadWithAssetId(const std::string& localIdentifier);
  void didGetAllPhotos(const Photos& photos, const Assets& assets, const Infos& infos);
  void callDelegateMethodWithPhotos(const Photos& photos, const Assets& assets, const Infos& infos);
  // How a photo is asked for: (asset, completion (photo, info or none, degraded), progress
  // 0-1), both answered on the main queue. Unset: the image manager with network access.
  using PhotoCompletion = std::function<void(rt::Ref<UIImage>, std::optional<PHRequestInfo>, bool)>;
  std::function<void(rt::Ref<PHAsset>, PhotoCompletion, std::function<void(double)>)> photoRequest;
  bool isFinishing() const { return road_ != nullptr; }
  bool iCloudNoticeShown() const { return noticeShown_; }

  // --- frames, toolbar and colours --------------------------------------------------
  void configBottomToolBar();
  void refreshBottomToolBarStatus();
  void goSystemSetting();
  void didChangeStatusBarOrientationNotification();
  void doTraitCollectionWithUserInterfaceStyleChange();
  enum class InterfaceStyle { Light, Dark };
  void traitCollectionDidChange(InterfaceStyle previous);
  InterfaceStyle interfaceStyle = InterfaceStyle::Light;
  double toolbarHeight() const;
  const rt::Ref<UIView>& gridView() const { return grid_; }
  const rt::Ref<UIView>& bottomToolBar() const { return toolbar_; }
  const rt::Ref<UIButton>& previewButton() const { return previewButton_; }
  const rt::Ref<UIButton>& originalPhotoButton() const { return originalButton_; }
  const rt::Ref<UIButton>& doneButton() const { return doneButton_; }
  const rt::Ref<UIView>& divideLine() const { return divideLine_; }
  double contentOffsetY() const { return contentOffsetY_; }
  // A scroll of the grid (the grid has no scroll view of its own).
  void setContentOffsetY(double y);
  double offsetItemCount() const { return offsetItemCount_; }

 private:
  struct Road;
  void photoArrived(const std::shared_ptr<Road>& road, size_t slot, rt::Ref<UIImage> photo,
                    std::optional<PHRequestInfo> info, bool degraded);
  void downloadProgress(const std::shared_ptr<Road>& road, double progress);
  void slotFilled(const std::shared_ptr<Road>& road);
  void endRoadFailed(const std::shared_ptr<Road>& road, const std::string& why);
  void removeSelectedModel(const rt::Ref<QXRVAssetModel>& m);
  void layoutGridAndToolbar();
  std::string doneTitle() const;
  void buildCells();
  void layoutCells();
  void refreshMarks();
  void buildAlbumList();
  void libraryDidChange();
  void alert(std::string text) { lastAlert_ = std::move(text); }

  rt::WeakRef<QXRVImagePickerController> picker_;
  std::vector<rt::Ref<QXRVAssetModel>> selected_;
  std::vector<rt::Ref<UIView>> cells_;
  std::vector<rt::Ref<UIImageView>> pictures_;
  std::vector<rt::Ref<UIButton>> marks_;
  std::string lastAlert_;
  rt::Ref<WQRVPhotoTitleView> titleView_;
  rt::Ref<UIView> albumList_;
  rt::Ref<UIView> emptyContainer_;
  rt::Ref<UIButton> closeButton_;
  rt::Ref<QXRVAddCollectionViewCell> addCell_;
  rt::Ref<iOS14GalleryAdapter> adapter_;
  int64_t reloads_ = 0;

  std::shared_ptr<Road> road_;
  bool noticeShown_ = false;
  rt::Ref<UIView> grid_, toolbar_, divideLine_;
  rt::Ref<UIButton> previewButton_, originalButton_, doneButton_;
  double contentOffsetY_ = 0;
  double offsetItemCount_ = 0;
  double rowHeight_ = 0;  // item height + line spacing at the last layout
  uint64_t orientationObserver_ = 0;
};
