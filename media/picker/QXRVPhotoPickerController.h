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
// The close control (44x44, 8 points from the left, centred on the bar) sits on the
// picker's own view while the grid shows; under the preview or the editor it is gone.
// Its tap cancels the pick through the picker. A tap in the bottom quarter below the
// open album list closes the list without a change.
//
// Threads: main thread only; thumbnails come from the image manager on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/picker/KXBaseOption.h"
#include "media/picker/WQRVPhotoTitleView.h"
#include "media/picker/iOS14GalleryAdapter.h"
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
  void pushPhotoPreviewController(int64_t index);
  // The done road: hands the selection to `doneHandler`.
  void doneButtonClick();

  // Every album, camera roll first; read when the view loads.
  std::vector<rt::Ref<QXRVAlbumModel>> albums;
  std::function<void()> limitedPickerHandler;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  ~QXRVPhotoPickerController() override;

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

 private:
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
};
