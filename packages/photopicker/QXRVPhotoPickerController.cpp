/*
 * Runs the picker's grid page: it shows one album's photos and videos as cells, keeps the ordered
 * selection, switches albums and opens the preview or the crop editor. viewDidLoad loads albums,
 * restores a preselection and builds the cells; later, buildCells serves a new set of models,
 * layoutCells their positions and refreshMarks a changed selection. cells_, pictures_ and marks_
 * run parallel to the models of the shown album. selected_ holds model objects and is searched by
 * address, so code that swaps the album has to exchange them for the new album's objects, matched
 * by asset identifier.
 */
#include "packages/photopicker/QXRVPhotoPickerController.h"

#include <algorithm>
#include <cmath>

#include "packages/photopicker/KXGalleryOption.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVPhotoPreviewController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITapGestureRecognizer.h"

RT_DEFINE(QXRVPhotoPickerController, UIViewController)

namespace {
constexpr double kMargin = 5;
constexpr double kMarkSide = 27;
constexpr double kStatusBarHeight = 20;
constexpr double kNavigationBarHeight = 44;
constexpr double kCloseSide = 44;

bool isVideo(const QXRVAssetModel& m) { return m.type == QXRVAssetModelMediaTypeVideo; }
}  // namespace

// Without an option the page never crops.
bool QXRVPhotoPickerController::isCropMode() const { return option && option->isCropMode(); }

// The close button sits on the navigation controller's view, so it would stay on screen after the
// page is gone unless it is removed here.
QXRVPhotoPickerController::~QXRVPhotoPickerController() {
  if (orientationObserver_) vor::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
  removeCustomCloseButton();
}

// The order matters: the grid must exist before cells are added to it, the adapter before
// buildCells and the toolbar ask it about limited access, and the selection before the marks are
// drawn.
void QXRVPhotoPickerController::viewDidLoad() {
  UIViewController::viewDidLoad();
  grid_ = rt::make<UIView>();
  grid_->setClipsToBounds(true);
  view()->addSubview(grid_.get());
  // Albums handed in beforehand are kept. Without a picker both videos and images are asked for.
  if (albums.empty()) {
    auto p = picker_.lock();
    // The lines below use albums at once, so this relies on the callback having run by the time
    // the call returns.
    QXRVImageManager::manager()->getAllAlbums(p ? p->allowPickingVideo : true, p ? p->allowPickingImage : true, true,
                                              [this](auto all) { albums = std::move(all); });
  }
  if (!model && !albums.empty()) model = albums.front();
  if (model) setTitle(model->name);
  titleView_ = rt::make<WQRVPhotoTitleView>();
  rt::WeakRef<QXRVPhotoPickerController> weakSelf(this);
  titleView_->tapCallback = [weakSelf] {
    if (auto s = weakSelf.lock()) s->clickTitleView();
  };
  // The second argument is 0 while the album list is closed and 1 while it is open; clickTitleView
  // passes the same values.
  titleView_->updateTitleView(model ? model->name : std::string(), 0);
  view()->addSubview(titleView_.get());
  adapter_ = rt::make<iOS14GalleryAdapter>();
  adapter_->changeBlock = [weakSelf](const PHChange&) {
    if (auto s = weakSelf.lock()) s->libraryDidChange();
  };
  adapter_->adapatar();
  // The returned observer is kept so that the destructor can remove it.
  orientationObserver_ = vor::NotificationCenter::defaultCenter().addObserver(
      this, UIApplicationDidChangeStatusBarOrientationNotification, nullptr, [weakSelf](const vor::Notification&) {
        if (auto s = weakSelf.lock()) s->didChangeStatusBarOrientationNotification();
      });
  // Preselected assets of the picker come back selected, in the picker's order.
  if (auto p = picker_.lock(); p && model) {
    // Going through the picker's list on the outside gives the picker's order; with the loops
    // swapped the selection would take the album's order. Assets that are not in the shown album
    // are passed over.
    for (auto& a : p->selectedAssets) {
      for (auto& m : model->models) {
        // Compared by identifier, because the picker and the album may hold different objects for
        // the same asset.
        if (m->asset && a && m->asset->localIdentifier() == a->localIdentifier()) {
          m->isSelected = true;
          selected_.push_back(m);
        }
      }
    }
  }
  buildCells();
  configBottomToolBar();
  // The refresh at the end of buildCells came before the toolbar existed and returned early, so it
  // is repeated here.
  refreshBottomToolBarStatus();
}

// Acts only under limited access, where the set of photos the app may see can change while the
// page is open.
void QXRVPhotoPickerController::libraryDidChange() {
  if (!adapter_ || !adapter_->isLimited() || !model) return;
  auto p = picker_.lock();
  std::vector<rt::Ref<QXRVAlbumModel>> fresh;
  // The callback fills a local variable by reference, so it too has to run before the call
  // returns.
  QXRVImageManager::manager()->getAllAlbums(p ? p->allowPickingVideo : true, p ? p->allowPickingImage : true, true,
                                            [&](auto all) { fresh = std::move(all); });
  rt::Ref<QXRVAlbumModel> shown;
  for (auto& a : fresh) {
    // Albums are matched by the identifier of their collection, and by name when either side has
    // no collection.
    const bool same = (a->collection && model->collection)
                          ? a->collection->localIdentifier() == model->collection->localIdentifier()
                          : a->name == model->name;
    if (same) shown = a;
  }
  albums = std::move(fresh);
  // If the shown album is gone, the first one takes its place.
  if (!shown && !albums.empty()) shown = albums.front();
  if (!shown) return;
  // Set before reloadData, which matches the selection against the new model.
  model = shown;
  reloads_++;
  reloadData();
  if (isAlbumListShown()) buildAlbumList();
}

// Opens or closes the album list. The list is built anew on each opening, so that counts and the
// check mark are current.
void QXRVPhotoPickerController::clickTitleView() {
  if (isAlbumListShown()) {
    albumList_->setHidden(true);
    if (emptyContainer_) emptyContainer_->setHidden(true);
    titleView_->updateTitleView(model ? model->name : std::string(), 0);
    return;
  }
  buildAlbumList();
  albumList_->setHidden(false);
  emptyContainer_->setHidden(false);
  titleView_->updateTitleView(model ? model->name : std::string(), 1);
}

// Leaves the list and the area below it hidden; clickTitleView shows them. The area is added after
// the list and so lies above it, which keeps its taps working even where a long list reaches under
// it.
void QXRVPhotoPickerController::buildAlbumList() {
  if (albumList_) albumList_->removeFromSuperview();
  albumList_ = rt::make<UIView>();
  albumList_->setBackgroundColor(UIColor::whiteColor());
  const double width = view()->bounds().size.width;
  // Starts 8 points below the title, wherever layoutCells has put it.
  const double top = titleView_->frame().origin.y + WQRVPhotoTitleView::kHeight + 8;
  constexpr double kRow = 56;
  for (size_t i = 0; i < albums.size(); ++i) {
    auto row = rt::make<UILabel>();
    const auto& a = *albums[i];
    const bool shown = model && a.collection && model->collection
                           ? a.collection->localIdentifier() == model->collection->localIdentifier()
                           : model && a.name == model->name;
    // An album named "Trip" with 12 items reads "Trip (12)", followed by a check mark if it is the
    // one shown.
    row->setText(a.name + " (" + std::to_string(a.count) + ")" + (shown ? "  \u2713" : ""));
    row->setFrame({{16, static_cast<double>(i) * kRow}, {width - 32, kRow}});
    row->setTag(shown ? 1 : 0);
    row->setUserInteractionEnabled(true);
    // The row remembers a position in albums, not the album itself, so selectAlbum has to check
    // the range.
    const int64_t index = static_cast<int64_t>(i);
    rt::WeakRef<QXRVPhotoPickerController> self(this);
    auto tap = rt::make<UITapGestureRecognizer>(this, [self, index](UIGestureRecognizer*) {
      if (auto s = self.lock()) s->selectAlbum(index);
    });
    row->addGestureRecognizer(tap.get());
    albumList_->addSubview(row.get());
  }
  albumList_->setFrame({{0, top}, {width, static_cast<double>(albums.size()) * kRow}});
  albumList_->setHidden(true);
  view()->addSubview(albumList_.get());
  // The bottom quarter of the page is the way out of the list.
  if (emptyContainer_) emptyContainer_->removeFromSuperview();
  emptyContainer_ = rt::make<UIView>();
  const double height = view()->bounds().size.height;
  // On a page 812 points high this starts at 609 and is 203 high.
  emptyContainer_->setFrame({{0, height * 3 / 4}, {width, height / 4}});
  emptyContainer_->setHidden(true);
  rt::WeakRef<QXRVPhotoPickerController> self(this);
  emptyContainer_->addGestureRecognizer(rt::make<UITapGestureRecognizer>(this, [self](UIGestureRecognizer*) {
                                          if (auto s = self.lock(); s && s->isAlbumListShown()) s->clickTitleView();
                                        }).get());
  view()->addSubview(emptyContainer_.get());
}

// Shows another album while keeping the selection and its order. An index outside the list is
// ignored.
void QXRVPhotoPickerController::selectAlbum(int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(albums.size())) return;
  model = albums[static_cast<size_t>(index)];
  // The selection spans albums: the new album's models of selected assets take their place.
  std::vector<rt::Ref<QXRVAssetModel>> moved;
  for (auto& s : selected_) {
    // Starts as the old object, so an asset the new album does not contain stays selected.
    rt::Ref<QXRVAssetModel> found = s;
    for (auto& m : model->models) {
      if (m->asset && s->asset && m->asset->localIdentifier() == s->asset->localIdentifier()) {
        // The new album's object has to carry the flag as well, because toggleSelect goes by it to
        // decide between selecting and deselecting.
        m->isSelected = true;
        found = m;
      }
    }
    moved.push_back(found);
  }
  selected_ = std::move(moved);
  if (albumList_) albumList_->setHidden(true);
  if (emptyContainer_) emptyContainer_->setHidden(true);
  titleView_->updateTitleView(model->name, 0);
  setTitle(model->name);
  // buildCells makes views without frames, so layoutCells has to follow it.
  buildCells();
  layoutCells();
}

// The close button comes last because placing it also brings it back to the front.
void QXRVPhotoPickerController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  layoutGridAndToolbar();
  layoutCustomCloseButton();
}

void QXRVPhotoPickerController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // viewWillDisappear removed the button, so it is made again whenever the page returns.
  setupCustomCloseButton();
  if (auto p = picker_.lock()) p->setCoveredByPage(false);
}

void QXRVPhotoPickerController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  // The button belongs to the navigation controller's view and would otherwise float over the page
  // pushed on top.
  removeCustomCloseButton();
  // Covered by the preview or an editor pushed over it (a dismissal ends the pick anyway).
  if (auto p = picker_.lock(); p && p->topViewController().get() != this) p->setCoveredByPage(true);
}

// Does nothing more than place the button if it already exists. Without a navigation controller
// there is nothing to put it on, and the next appearance tries again.
void QXRVPhotoPickerController::setupCustomCloseButton() {
  if (!closeButton_) {
    auto nav = navigationController();
    if (!nav) return;
    closeButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    closeButton_->setBackgroundColor(UIColor::clearColor());
    closeButton_->setTitle(std::string("\u00d7"), UIControlStateNormal);
    closeButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    closeButton_->titleLabel()->setFont(UIFont::systemFontOfSize(26));
    rt::WeakRef<QXRVPhotoPickerController> self(this);
    closeButton_->addTarget(
        this, [self](UIControl*, UIEvent*) {
          if (auto s = self.lock()) s->navLeftBarButtonClick();
        },
        UIControlEventTouchUpInside);
    // On the picker's view, not the page's: it stays put while the grid scrolls.
    nav->view()->addSubview(closeButton_.get());
  }
  layoutCustomCloseButton();
}

void QXRVPhotoPickerController::layoutCustomCloseButton() {
  auto nav = navigationController();
  if (!closeButton_ || !nav || !nav->isViewLoaded()) return;
  // The button and the bar are both 44 high, so its y is 20 below a visible status bar and 0 when
  // that is hidden.
  const double barTop = UIApplication::sharedApplication()->isStatusBarHidden() ? 0 : kStatusBarHeight;
  closeButton_->setFrame({{8, barTop + (kNavigationBarHeight - kCloseSide) / 2}, {kCloseSide, kCloseSide}});
  nav->view()->bringSubviewToFront(closeButton_.get());
}

void QXRVPhotoPickerController::removeCustomCloseButton() {
  if (closeButton_) closeButton_->removeFromSuperview();
  // Clearing the reference lets setupCustomCloseButton build a new button later.
  closeButton_ = nullptr;
}

void QXRVPhotoPickerController::navLeftBarButtonClick() {
  if (auto p = picker_.lock()) p->cancelButtonClick();
}

// Cells are square. The columns share the width left by one more margin than there are columns: at
// 375 points and four columns, (375 - 25) / 4 = 87.5. At least one column is assumed, which avoids
// dividing by zero.
CGSize QXRVPhotoPickerController::itemSize() {
  auto p = picker_.lock();
  const int64_t columns = std::max<int64_t>(1, p ? p->columnNumber : 4);
  const double cols = static_cast<double>(columns);
  const double side = (view()->bounds().size.width - (cols + 1) * kMargin) / cols;
  return {side, side};
}

// Called when the model or an edited image has changed. Before the view is loaded there is nothing
// to update, as viewDidLoad builds the page from the current state.
void QXRVPhotoPickerController::reloadData() {
  if (!isViewLoaded()) return;
  // Keep only the selected models the album still holds.
  if (model) {
    std::vector<rt::Ref<QXRVAssetModel>> kept;
    // Walking the old selection on the outside keeps the order of picking. A selected asset
    // without a match is dropped, whereas selectAlbum keeps it.
    for (auto& s : selected_) {
      for (auto& m : model->models) {
        if (m->asset && s->asset && m->asset->localIdentifier() == s->asset->localIdentifier()) {
          // After a library change the album's models are new objects, so the flag is set again on
          // the match.
          m->isSelected = true;
          kept.push_back(m);
        }
      }
    }
    selected_ = std::move(kept);
    setTitle(model->name);
  }
  buildCells();
  layoutCells();
}

// Throws away the old cells and makes new ones for the current model; an absent model leaves the
// grid empty. Frames are not set here.
void QXRVPhotoPickerController::buildCells() {
  for (auto& c : cells_) c->removeFromSuperview();
  if (addCell_) addCell_->removeFromSuperview();
  addCell_ = nullptr;
  cells_.clear();
  pictures_.clear();
  marks_.clear();
  if (!model) return;
  const bool crop = isCropMode();
  for (size_t i = 0; i < model->models.size(); ++i) {
    auto m = model->models[i];
    auto cell = rt::make<UIView>();
    cell->setBackgroundColor(UIColor::lightGrayColor());
    cell->setClipsToBounds(true);
    auto picture = rt::make<UIImageView>();
    picture->setContentMode(UIViewContentModeScaleAspectFill);
    picture->setClipsToBounds(true);
    cell->addSubview(picture.get());
    // An edited version is shown in place of the library's picture.
    if (m->editedImage) {
      picture->setImage(m->editedImage);
    } else if (m->asset) {
      // Held weakly, because the cells may be rebuilt before the image arrives; a late image is
      // then dropped.
      rt::WeakRef<UIImageView> weak(picture);
      QXRVImageManager::manager()->getPhotoWithAsset(
          m->asset,
          [weak](rt::Ref<UIImage> image, PHRequestInfo, bool) {
            if (auto v = weak.lock(); v && image) v->setImage(image);
          },
          nullptr, false);
    }
    if (isVideo(*m)) {
      auto length = rt::make<UILabel>();
      length->setText(m->timeLength);
      length->setTextColor(UIColor::whiteColor());
      length->setFont(UIFont::systemFontOfSize(12));
      length->setTextAlignment(NSTextAlignmentRight);
      // layoutCells finds the length label among the cell's subviews by this tag.
      length->setTag(2);
      cell->addSubview(length.get());
    }
    auto mark = UIButton::buttonWithType(UIButtonTypeCustom);
    mark->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    // In crop mode a photo is chosen by tapping it, so there is nothing to mark.
    mark->setHidden(crop);
    // The index stays valid because the cells are rebuilt when the page changes its model.
    const int64_t index = static_cast<int64_t>(i);
    rt::WeakRef<QXRVPhotoPickerController> self(this);
    mark->addTarget(
        this, [self, index](UIControl*, UIEvent*) {
          if (auto s = self.lock()) s->toggleSelect(index);
        },
        UIControlEventTouchUpInside);
    cell->addSubview(mark.get());
    auto tap = rt::make<UITapGestureRecognizer>(this, [self, index](UIGestureRecognizer*) {
      if (auto s = self.lock()) s->didTapCell(index);
    });
    // Image views ignore touches by default. The recognizer sits on the picture and not on the
    // cell, so a tap on the mark selects without also opening the photo.
    picture->setUserInteractionEnabled(true);
    picture->addGestureRecognizer(tap.get());
    grid_->addSubview(cell.get());
    cells_.push_back(cell);
    pictures_.push_back(picture);
    marks_.push_back(mark);
  }
  // Under limited access one more cell follows the photos; a tap on it calls limitedPickerHandler
  // if one is set.
  if (adapter_ && adapter_->isLimited() && !crop) {
    addCell_ = rt::make<QXRVAddCollectionViewCell>();
    rt::WeakRef<QXRVPhotoPickerController> self(this);
    auto tap = rt::make<UITapGestureRecognizer>(this, [self](UIGestureRecognizer*) {
      if (auto s = self.lock(); s && s->limitedPickerHandler) s->limitedPickerHandler();
    });
    addCell_->addGestureRecognizer(tap.get());
    grid_->addSubview(addCell_.get());
  }
  // Brought forward in this order, so the area that closes the album list ends up above the list,
  // and the list above the title.
  if (titleView_) view()->bringSubviewToFront(titleView_.get());
  if (albumList_) view()->bringSubviewToFront(albumList_.get());
  if (emptyContainer_) view()->bringSubviewToFront(emptyContainer_.get());
  // New marks have no state yet. This also updates the toolbar.
  refreshMarks();
}

// Places the cells by hand from the column count and the scroll offset, so it has to run after a
// change to the width, the offset or the cells.
void QXRVPhotoPickerController::layoutCells() {
  const CGSize item = itemSize();
  auto p = picker_.lock();
  const int64_t columns = std::max<int64_t>(1, p ? p->columnNumber : 4);
  // Inside a navigation controller, 64 points are kept free for the status bar and navigation bar,
  // 20 + 44. The title's strip follows, starting 4 points below that.
  const double top = (navigationController() ? 64 : 0) + WQRVPhotoTitleView::kHeight + 8;
  if (titleView_) {
    CGRect t = titleView_->frame();
    titleView_->setFrame({{(view()->bounds().size.width - t.size.width) / 2, top - WQRVPhotoTitleView::kHeight - 4},
                          t.size});
  }
  // With four columns, index 9 falls in column 1 of row 2. At a side of 87.5 that is x = 5 + 92.5
  // = 97.5 and y = top + 5 + 185, less the offset.
  auto place = [&](size_t i) -> CGRect {
    const double x = kMargin + static_cast<double>(static_cast<int64_t>(i) % columns) * (item.width + kMargin);
    const double y = top + kMargin + static_cast<double>(static_cast<int64_t>(i) / columns) * (item.height + kMargin) -
                     contentOffsetY_;
    return {{x, y}, item};
  };
  // The extra cell takes the slot after the last photo.
  if (addCell_) addCell_->setFrame(place(cells_.size()));
  for (size_t i = 0; i < cells_.size(); ++i) {
    cells_[i]->setFrame(place(i));
    pictures_[i]->setFrame({{0, 0}, item});
    // Top right corner, 2 points from both edges: in a cell of 87.5 the mark starts at x 58.5.
    marks_[i]->setFrame({{item.width - kMarkSide - 2, 2}, {kMarkSide, kMarkSide}});
    for (auto& sub : cells_[i]->subviews()) {
      if (sub->tag() == 2) sub->setFrame({{4, item.height - 18}, {item.width - 8, 16}});
    }
  }
}

// Redraws all marks and not just the one tapped, because deselecting one item moves the numbers of
// those picked after it.
void QXRVPhotoPickerController::refreshMarks() {
  auto p = picker_.lock();
  const bool numbers = p && p->showSelectedIndex;
  for (size_t i = 0; i < marks_.size() && model && i < model->models.size(); ++i) {
    const auto& m = *model->models[i];
    const int64_t order = orderOf(m);
    marks_[i]->setSelected(order > 0);
    // Without a number the title is cleared, so a deselected mark does not keep its old one.
    marks_[i]->setTitle(numbers && order > 0 ? std::optional<std::string>(std::to_string(order)) : std::nullopt,
                        UIControlStateNormal);
    marks_[i]->setBackgroundColor(order > 0 ? UIColor::colorWithRed(0.14, 0.71, 0.36, 1)
                                            : UIColor::colorWithWhite(0, 0.3));
    marks_[i]->layer().setCornerRadius(kMarkSide / 2);
    marks_[i]->layer().setBorderWidth(1.5);
    marks_[i]->layer().setBorderColor(UIColor::whiteColor());
  }
  refreshBottomToolBarStatus();
}

// The position in the selection counted from 1, or 0 if not selected. It compares addresses:
// another model object for the same asset counts as not selected.
int64_t QXRVPhotoPickerController::orderOf(const QXRVAssetModel& m) const {
  for (size_t i = 0; i < selected_.size(); ++i) {
    if (selected_[i].get() == &m) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

// Selects or deselects one item and returns why a selection was refused. None also stands for a
// deselection and for an index outside the album, which changes nothing.
QXRVPhotoPickerController::Refusal QXRVPhotoPickerController::toggleSelect(int64_t index) {
  VOR_CHECK_MAIN_THREAD("QXRVPhotoPickerController::toggleSelect");
  if (!model || index < 0 || index >= static_cast<int64_t>(model->models.size())) return Refusal::None;
  auto m = model->models[static_cast<size_t>(index)];
  auto p = picker_.lock();
  // Handled before the limits, so deselecting is never refused.
  if (m->isSelected) {
    m->isSelected = false;
    selected_.erase(std::remove(selected_.begin(), selected_.end(), m), selected_.end());
    refreshMarks();
    return Refusal::None;
  }
  if (isVideo(*m) && m->asset) {
    const double d = m->asset->duration();
    // A limit of 0 or less is off, and a length equal to the limit passes: with a maximum of 60, a
    // video of 60 seconds is accepted and one of 60.5 refused.
    if (videoMinimumDuration > 0 && d < videoMinimumDuration) {
      alert("The video is too short");
      return Refusal::VideoTooShort;
    }
    if (videoMaximumDuration > 0 && d > videoMaximumDuration) {
      alert("The video is too long");
      return Refusal::VideoTooLong;
    }
  }
  // Unless several videos are allowed, a video can only be selected alone: it is refused once
  // anything is selected, and a photo is refused once a video is.
  const bool multipleVideo = p && p->allowPickingMultipleVideo;
  if (!multipleVideo && !selected_.empty()) {
    const bool anyVideo = std::any_of(selected_.begin(), selected_.end(), [](auto& s) { return isVideo(*s); });
    if (isVideo(*m) || anyVideo) {
      alert("Select the video when in multi state, we will handle the video as a photo");
      return Refusal::MixedKinds;
    }
  }
  const int64_t max = p ? p->maxImagesCount : 9;
  // With a maximum of 9, the tenth item is refused. The picker is told of it, and no alert is
  // raised here.
  if (static_cast<int64_t>(selected_.size()) >= max) {
    if (p) p->reportPickOverMaxCount();
    return Refusal::OverMaximum;
  }
  // The flag and the list change together: this method goes by the flag, while the marks and the
  // done button go by the list.
  m->isSelected = true;
  selected_.push_back(m);
  refreshMarks();
  return Refusal::None;
}

void QXRVPhotoPickerController::didTapCell(int64_t index) {
  VOR_CHECK_MAIN_THREAD("QXRVPhotoPickerController::didTapCell");
  if (!model || index < 0 || index >= static_cast<int64_t>(model->models.size())) return;
  auto m = model->models[static_cast<size_t>(index)];
  // Only photos go to the crop editor. A video opens the preview even in crop mode, and
  // previewHandler, if set, takes the place of the built-in preview.
  if (!isCropMode() || isVideo(*m)) {
    if (previewHandler) {
      previewHandler(model->models, index);
    } else if (navigationController()) {
      pushPhotoPreviewController(index);
    }
    return;
  }
  rt::WeakRef<QXRVPhotoPickerController> self(this);
  // The image may arrive after the page has been released or taken off its navigation controller,
  // so both are checked again before the editor is pushed.
  auto open = [self](rt::Ref<UIImage> image) {
    auto s = self.lock();
    if (!s || !image || !s->navigationController()) return;
    auto editor = rt::make<QXPhotoSizeEditController>();
    editor->editImage = image;
    editor->operationType = JWPhotoEditingController::kCrop;
    editor->option = s->option;
    QXRVImageManagerAdditions::shared().setOriginalEditImage(image);
    s->navigationController()->pushViewController(editor.get(), false);
  };
  // An earlier edit is opened again as it is, without asking the library.
  if (m->editedImage) {
    open(m->editedImage);
    return;
  }
  // An iCloud photo that cannot be fetched (offline) opens nothing; a later tap tries again.
  QXRVImageManager::manager()->getPhotoWithAsset(
      m->asset, [open](rt::Ref<UIImage> image, PHRequestInfo, bool degraded) {
        // A degraded image may come ahead of the full one. Opening it would push an editor with a
        // poor picture and then a second one for the full image.
        if (!degraded) open(image);
      },
      nullptr, true);
}

// The caller must have made sure that there is a navigation controller. A negative index leaves
// the preview's models unset and starts it at position 0.
void QXRVPhotoPickerController::pushPhotoPreviewController(int64_t index) {
  auto preview = rt::make<QXRVPhotoPreviewController>();
  auto p = picker_.lock();
  preview->setPicker(p.get());
  // Without an index the preview pages through the selection.
  if (index >= 0) preview->models = model->models;
  preview->currentIndex = std::max<int64_t>(index, 0);
  // The preview works directly on this page's list, so the page must outlive that use. Assigning a
  // new list to selected_ keeps the pointer valid, as the vector itself stays in place.
  preview->selectedModels = &selected_;
  preview->option = option;
  preview->isSelectOriginalPhoto = p && p->isSelectOriginalPhoto;
  rt::WeakRef<QXRVPhotoPickerController> self(this);
  // The selection is shared; coming back only redraws the marks.
  preview->backButtonClickBlock = [self](bool original) {
    auto s = self.lock();
    if (!s) return;
    // Carries the full-image choice made in the preview back to the picker.
    if (auto pk = s->picker_.lock()) pk->isSelectOriginalPhoto = original;
    s->refreshMarks();
  };
  preview->editPhotoImageBlock = [self](rt::Ref<QXRVAssetModel>) {
    // An edit needs new cells and not only new marks, because buildCells is where the edited image
    // is chosen.
    if (auto s = self.lock()) s->reloadData();
  };
  preview->doneButtonClickBlock = [self](bool original) {
    auto s = self.lock();
    if (!s) return;
    if (auto pk = s->picker_.lock()) pk->isSelectOriginalPhoto = original;
    s->refreshMarks();
    // A handler, if set, receives the selection and takes over; otherwise the pick ends as it does
    // from the toolbar's done button.
    if (s->doneHandler) s->doneHandler(s->selected_);
    else s->doneButtonClick();
  };
  navigationController()->pushViewController(preview.get(), true);
}
