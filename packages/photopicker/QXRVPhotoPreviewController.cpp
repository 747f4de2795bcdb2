/*
 * Shows one asset per page on a wide strip view that slides sideways, and lets the user pick,
 * edit, play or finish from there. viewDidLoad builds the pages, bars and handlers first, because
 * refreshNaviBarAndBottomBarState and layoutPages touch those widgets without null checks. User
 * actions change currentIndex or the selection and then call the refresh, which rewrites titles
 * and marks and lays out again. Image and editor results come back through callbacks holding weak
 * references, so a late answer finds a closed page gone. Download progress is stored by asset id
 * and can restart a Done that was held back.
 */
#include "packages/photopicker/QXRVPhotoPreviewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "packages/photopicker/KXGalleryOption.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/photopicker/QXPhotoEditingController.h"
#include "packages/editor/JWPhotoEditingController.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/URL.h"
#include "platform/media/AVPlayerItem.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIPanGestureRecognizer.h"
#include "platform/ui/UITapGestureRecognizer.h"

RT_DEFINE(QXRVPhotoPreviewController, UIViewController)

namespace {
constexpr double kBarHeight = 64;
constexpr double kToolbarHeight = 50;

bool isVideo(const QXRVAssetModel& m) { return m.type == QXRVAssetModelMediaTypeVideo; }

rt::Ref<UIButton> textButton(const std::string& title, double size) {
  auto b = UIButton::buttonWithType(UIButtonTypeCustom);
  b->setTitle(title, UIControlStateNormal);
  b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  b->titleLabel()->setFont(UIFont::systemFontOfSize(size));
  return b;
}
}  // namespace

// Returns a reference, so an edit made here lands directly in the opener's list when
// selectedModels is set. Without one, the page works on its own list, which starts empty.
std::vector<rt::Ref<QXRVAssetModel>>& QXRVPhotoPreviewController::selection() {
  return selectedModels ? *selectedModels : ownSelection_;
}

void QXRVPhotoPreviewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // This copies the list, so deselecting an asset later shrinks the selection but leaves its page
  // in place.
  if (models.empty()) models = selection();
  // The inner max keeps the upper bound at 0 when there are no models, since clamp needs low <=
  // high. With 5 models an index of 7 becomes 4. Other methods index models with currentIndex once
  // they have checked that it is not empty.
  currentIndex = std::clamp<int64_t>(currentIndex, 0, std::max<int64_t>(0, static_cast<int64_t>(models.size()) - 1));
  view()->setBackgroundColor(UIColor::blackColor());
  view()->setClipsToBounds(true);
  pager_ = rt::make<UIView>();
  view()->addSubview(pager_.get());
  for (size_t i = 0; i < models.size(); ++i) {
    auto page = rt::make<UIImageView>();
    page->setContentMode(UIViewContentModeScaleAspectFit);
    pager_->addSubview(page.get());
    // The page must be in pages_ before loadPageImage runs, because that method looks it up by
    // index.
    pages_.push_back(page);
    loadPageImage(static_cast<int64_t>(i));
  }
  // The handlers below are kept by views this controller holds, so a strong capture would form a
  // cycle and keep the page alive.
  rt::WeakRef<QXRVPhotoPreviewController> self(this);
  for (size_t i = 0; i < models.size(); ++i) {
    if (!isVideo(*models[i])) continue;
    auto play = textButton("\u25b6", 40);
    // The index is copied into the handler, which ties the button to its own page rather than to
    // the page shown when it is tapped.
    const int64_t index = static_cast<int64_t>(i);
    play->addTarget(this, [self, index](UIControl*, UIEvent*) { if (auto s = self.lock()) s->playVideo(index); },
                    UIControlEventTouchUpInside);
    // Image views ignore touches by default, and that would also block the play button placed
    // inside.
    pages_[i]->setUserInteractionEnabled(true);
    pages_[i]->addSubview(play.get());
    playButtons_[index] = play;
  }
  pager_->addGestureRecognizer(rt::make<UITapGestureRecognizer>(this, [self](UIGestureRecognizer*) {
                                 if (auto s = self.lock()) s->didTapPreviewCell();
                               }).get());
  auto pan = rt::make<UIPanGestureRecognizer>(this, [self](UIGestureRecognizer* g) {
    auto s = self.lock();
    // Only the end of the drag counts; the strip does not follow the finger in between.
    if (!s || g->state() != UIGestureRecognizerStateEnded) return;
    const double dx = static_cast<UIPanGestureRecognizer*>(g)->translationInView(s->view().get()).x;
    // A swipe has to cover more than a quarter of the width. On a 400-wide view, -120 goes to the
    // next page, 120 to the previous one, and 90 does nothing.
    const double quarter = s->view()->bounds().size.width / 4;
    if (dx < -quarter) s->scrollToPage(s->currentIndex + 1);
    else if (dx > quarter) s->scrollToPage(s->currentIndex - 1);
  });
  view()->addGestureRecognizer(pan.get());

  auto bar = rt::make<UIView>();
  bar->setBackgroundColor(UIColor::colorWithWhite(0.1, 0.9));
  // No member holds the two bars. layoutPages and didTapPreviewCell find them by tags 10 and 11,
  // so these values must match there.
  bar->setTag(10);
  view()->addSubview(bar.get());
  backButton_ = textButton("<", 20);
  backButton_->addTarget(this, [self](UIControl*, UIEvent*) { if (auto s = self.lock()) s->backButtonClick(); },
                         UIControlEventTouchUpInside);
  bar->addSubview(backButton_.get());
  selectButton_ = textButton("", 14);
  selectButton_->layer().setCornerRadius(13.5);
  selectButton_->layer().setBorderWidth(1.5);
  selectButton_->layer().setBorderColor(UIColor::whiteColor());
  selectButton_->addTarget(this, [self](UIControl*, UIEvent*) { if (auto s = self.lock()) s->select(); },
                           UIControlEventTouchUpInside);
  bar->addSubview(selectButton_.get());
  indexLabel_ = rt::make<UILabel>();
  indexLabel_->setTextColor(UIColor::whiteColor());
  indexLabel_->setTextAlignment(NSTextAlignmentCenter);
  bar->addSubview(indexLabel_.get());

  auto toolbar = rt::make<UIView>();
  toolbar->setBackgroundColor(UIColor::colorWithWhite(0.1, 0.9));
  toolbar->setTag(11);
  view()->addSubview(toolbar.get());
  editButton_ = textButton("Edit", 16);
  editButton_->addTarget(this, [self](UIControl*, UIEvent*) { if (auto s = self.lock()) s->editPhotoButtonClick(); },
                         UIControlEventTouchUpInside);
  toolbar->addSubview(editButton_.get());
  originalButton_ = textButton("Full image", 13);
  originalButton_->addTarget(this,
                             [self](UIControl*, UIEvent*) { if (auto s = self.lock()) s->originalPhotoButtonClick(); },
                             UIControlEventTouchUpInside);
  toolbar->addSubview(originalButton_.get());
  originalSizeLabel_ = rt::make<UILabel>();
  originalSizeLabel_->setTextColor(UIColor::whiteColor());
  originalSizeLabel_->setFont(UIFont::systemFontOfSize(13));
  toolbar->addSubview(originalSizeLabel_.get());
  doneButton_ = textButton("Done", 16);
  doneButton_->setBackgroundColor(UIColor::colorWithRed(0.14, 0.71, 0.36, 1));
  doneButton_->layer().setCornerRadius(4);
  doneButton_->addTarget(this, [self](UIControl*, UIEvent*) { if (auto s = self.lock()) s->doneButtonClick(); },
                         UIControlEventTouchUpInside);
  toolbar->addSubview(doneButton_.get());

  // With no option the page behaves as in mode 2, the free toggle.
  const int64_t mode = option ? option->compressMode : 2;
  originalButton_->setHidden(mode == 0);
  originalSizeLabel_->setHidden(mode == 0);
  // The fixed choice overrides whatever the opener set, and must be made before the refresh below
  // so the button shows it.
  if (mode == 1) {
    isSelectOriginalPhoto = true;
    originalButton_->setAlpha(0.4);
  }
  refreshNaviBarAndBottomBarState();
}

// Fills a page from the edited image when there is one, otherwise from the image manager. Both
// lookups use at(), so an index outside the pages throws.
void QXRVPhotoPreviewController::loadPageImage(int64_t i) {
  auto m = models.at(static_cast<size_t>(i));
  auto page = pages_.at(static_cast<size_t>(i));
  if (m->editedImage) {
    page->setImage(m->editedImage);
    return;
  }
  if (!m->asset) return;
  rt::WeakRef<UIImageView> weakPage(page);
  rt::WeakRef<QXRVPhotoPreviewController> self(this);
  // The id is taken now so that progress is filed under this asset, whichever page is shown when
  // it arrives.
  const std::string id = m->asset->localIdentifier();
  QXRVImageManager::manager()->getPhotoWithAsset(
      m->asset,
      [weakPage](rt::Ref<UIImage> image, PHRequestInfo, bool) {
        if (auto v = weakPage.lock(); v && image) v->setImage(image);
      },
      [self, id](double progress, rt::Ref<NSError>, bool&) {
        // progress_ has no lock, so the write is moved to the main queue where it is read.
        vor::mainQueue().async([self, id, progress] {
          if (auto s = self.lock()) s->setDownloadProgress(id, progress);
        });
      },
      true);
}

void QXRVPhotoPreviewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  // The saved position is used once: later layouts (bar toggles, reloads) keep the page.
  if (savedIndex_ > 0) currentIndex = std::min<int64_t>(savedIndex_, static_cast<int64_t>(models.size()) - 1);
  // -1 means nothing is saved. Resetting it here stops a later layout from pulling the user back
  // to an old page.
  savedIndex_ = -1;
  layoutPages();
}

void QXRVPhotoPreviewController::statusBarOrientationDidChange() { savedIndex_ = currentIndex; }

// Places everything from the current bounds and currentIndex, so it can be called again at any
// time once viewDidLoad has built the widgets.
void QXRVPhotoPreviewController::layoutPages() {
  const CGSize size = view()->bounds().size;
  // The strip is moved rather than scrolled. At width 400, index 2 of 5 pages puts it at x = -800
  // with a width of 2000, which brings page 2 to the view's left edge.
  pager_->setFrame({{-static_cast<double>(currentIndex) * size.width, 0},
                    {size.width * static_cast<double>(std::max<size_t>(1, pages_.size())), size.height}});
  for (size_t i = 0; i < pages_.size(); ++i) {
    pages_[i]->setFrame({{static_cast<double>(i) * size.width, 0}, size});
  }
  for (auto& [i, play] : playButtons_) play->setFrame({{(size.width - 80) / 2, (size.height - 80) / 2}, {80, 80}});
  for (auto& sub : view()->subviews()) {
    if (sub->tag() == 10) sub->setFrame({{0, 0}, {size.width, kBarHeight}});
    if (sub->tag() == 11) sub->setFrame({{0, size.height - kToolbarHeight}, {size.width, kToolbarHeight}});
  }
  backButton_->setFrame({{8, 20}, {44, 44}});
  selectButton_->setFrame({{size.width - 44, 28}, {27, 27}});
  indexLabel_->setFrame({{size.width / 2 - 40, 20}, {80, 44}});
  const double editWidth = std::ceil(editButton_->titleLabel()->font()->sizeWithText("Edit").width) + 2;
  editButton_->setFrame({{12, 0}, {editWidth, kToolbarHeight}});
  const double fullWidth = std::ceil(originalButton_->titleLabel()->font()->sizeWithText("Full image").width) + 56;
  originalButton_->setFrame({{(size.width - fullWidth) / 2 - 20, 0}, {fullWidth, kToolbarHeight}});
  // Starts exactly where the button ends. With a width of 400 and fullWidth 120, the button runs
  // from 120 to 240 and the label begins at 240.
  originalSizeLabel_->setFrame({{(size.width + fullWidth) / 2 - 20, 0}, {80, kToolbarHeight}});
  // The wider button makes room for the count, which is why a change in the selection needs a new
  // layout.
  const double doneWidth = selection().empty() ? 60 : 80;
  doneButton_->setFrame({{size.width - doneWidth - 12, 9}, {doneWidth, 32}});
}

void QXRVPhotoPreviewController::scrollToPage(int64_t index) {
  // Swiping past either end lands here and is ignored, as is a jump to the page already shown, so
  // a playing video is not paused by it.
  if (index < 0 || index >= static_cast<int64_t>(models.size()) || index == currentIndex) return;
  // A video left behind stops where it is, its play button back.
  if (auto it = players_.find(currentIndex); it != players_.end()) {
    it->second->pause();
    if (auto b = playButton(currentIndex)) b->setHidden(false);
  }
  // Must follow the pause above, which still needs the old index to find the player being left.
  currentIndex = index;
  layoutPages();
  refreshNaviBarAndBottomBarState();
}

void QXRVPhotoPreviewController::didTapPreviewCell() {
  hideBars_ = !hideBars_;
  for (auto& sub : view()->subviews()) {
    if (sub->tag() == 10 || sub->tag() == 11) sub->setHidden(hideBars_);
  }
}

rt::Ref<UIButton> QXRVPhotoPreviewController::playButton(int64_t i) const {
  auto it = playButtons_.find(i);
  return it == playButtons_.end() ? nullptr : it->second;
}

rt::Ref<AVPlayer> QXRVPhotoPreviewController::playerForTesting(int64_t i) const {
  auto it = players_.find(i);
  return it == players_.end() ? nullptr : it->second;
}

// Starts or resumes the video of the shown page. Pages without a play button, and pages that are
// not current, are ignored, since scrollToPage pauses only the player of the page it leaves.
void QXRVPhotoPreviewController::playVideo(int64_t index) {
  auto play = playButton(index);
  if (!play || index != currentIndex) return;
  auto& m = models[static_cast<size_t>(index)];
  if (!m->asset) return;
  auto& player = players_[index];
  // The player is built at the first play and kept in players_, so a later play continues from
  // where scrollToPage paused it.
  if (!player) {
    player = rt::make<AVPlayer>();
    auto item = AVPlayerItem::playerItemWithURL(vor::URL::fileURLWithPath(m->asset->dataPath()).toString());
    player->replaceCurrentItemWithPlayerItem(item.get());
  }
  player->play();
  play->setHidden(true);
}

// Measures the asset's file on disk, not an edited image. It gives an empty text when there is no
// asset or the file size cannot be read.
std::string QXRVPhotoPreviewController::currentSizeText() const {
  if (models.empty() || !models[static_cast<size_t>(currentIndex)]->asset) return {};
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(models[static_cast<size_t>(currentIndex)]->asset->dataPath(), ec);
  if (ec) return {};
  char buf[32];
  // Units step at 1024: 500 bytes give "(500B)", 2048 give "(2K)" and 1572864 give "(1.5M)". One
  // byte under a megabyte is still counted in K and rounds to "(1024K)".
  if (bytes >= 1024 * 1024) std::snprintf(buf, sizeof buf, "(%.1fM)", static_cast<double>(bytes) / (1024.0 * 1024));
  else if (bytes >= 1024) std::snprintf(buf, sizeof buf, "(%.0fK)", static_cast<double>(bytes) / 1024.0);
  else std::snprintf(buf, sizeof buf, "(%lluB)", static_cast<unsigned long long>(bytes));
  return buf;
}

// Brings the bars in line with the current page, selection and full-image choice. It returns early
// before the view exists, so callers need not check.
void QXRVPhotoPreviewController::refreshNaviBarAndBottomBarState() {
  if (!isViewLoaded() || models.empty()) return;
  auto m = models[static_cast<size_t>(currentIndex)];
  auto& sel = selection();
  auto it = std::find(sel.begin(), sel.end(), m);
  // The mark is the position in the selection counted from 1, with 0 for not selected. Deselecting
  // the second of three therefore turns the third one's mark into 2.
  const int64_t order = it == sel.end() ? 0 : static_cast<int64_t>(it - sel.begin()) + 1;
  selectButton_->setSelected(order > 0);
  selectButton_->setTitle(order > 0 ? std::optional<std::string>(std::to_string(order)) : std::nullopt,
                          UIControlStateNormal);
  selectButton_->setBackgroundColor(order > 0 ? UIColor::colorWithRed(0.14, 0.71, 0.36, 1)
                                              : UIColor::colorWithWhite(0, 0.3));
  indexLabel_->setText(std::to_string(currentIndex + 1) + "/" + std::to_string(models.size()));
  editButton_->setHidden(isVideo(*m) || m->type == QXRVAssetModelMediaTypePhotoGif);
  originalButton_->setSelected(isSelectOriginalPhoto);
  originalSizeLabel_->setText(isSelectOriginalPhoto && !isVideo(*m) ? currentSizeText() : std::string());
  // The cast gives null for another kind of option, and the title then falls back to "Done". With
  // three selected it reads "Done(3)".
  auto galleryOption = rt::cast<KXGalleryOption>(option.get());
  const std::string done = galleryOption && galleryOption->confirmText ? *galleryOption->confirmText : "Done";
  doneButton_->setTitle(sel.empty() ? done : done + "(" + std::to_string(sel.size()) + ")", UIControlStateNormal);
  if (isViewLoaded()) layoutPages();
}

void QXRVPhotoPreviewController::backButtonClick() {
  // The block runs before the pop, so the opener has the full-image choice before the page starts
  // to leave.
  if (backButtonClickBlock) backButtonClickBlock(isSelectOriginalPhoto);
  if (navigationController()) navigationController()->popViewControllerAnimated(true);
}

// Toggles the shown asset. The isSelected flag and the list are changed together, because this
// method decides by the flag while the refresh numbers by the list.
void QXRVPhotoPreviewController::select() {
  VOR_CHECK_MAIN_THREAD("QXRVPhotoPreviewController::select");
  if (models.empty()) return;
  auto m = models[static_cast<size_t>(currentIndex)];
  auto& sel = selection();
  auto p = picker_.lock();
  if (m->isSelected) {
    m->isSelected = false;
    sel.erase(std::remove(sel.begin(), sel.end(), m), sel.end());
  } else {
    const bool multipleVideo = p && p->allowPickingMultipleVideo;
    const bool anyVideo = std::any_of(sel.begin(), sel.end(), [](auto& s) { return isVideo(*s); });
    // A video may be picked only into an empty selection here, and nothing can join it afterwards;
    // two videos are refused as well. The return comes before any change, so a refusal leaves flag
    // and list as they were.
    if (!multipleVideo && !sel.empty() && (isVideo(*m) || anyVideo)) {
      lastAlert_ = "Select the video when in multi state, we will handle the video as a photo";
      return;
    }
    // Checked before adding: with a maximum of 9, the ninth pick passes at size 8 and the tenth is
    // refused at size 9. 9 also applies when there is no picker.
    if (static_cast<int64_t>(sel.size()) >= (p ? p->maxImagesCount : 9)) {
      if (p) p->reportPickOverMaxCount();
      return;
    }
    m->isSelected = true;
    sel.push_back(m);
  }
  refreshNaviBarAndBottomBarState();
}

void QXRVPhotoPreviewController::originalPhotoButtonClick() {
  // Mode 1 shows the fixed choice; only mode 2 lets the user change it.
  if (option && option->compressMode != 2) return;
  isSelectOriginalPhoto = !isSelectOriginalPhoto;
  // The picker gets the value too, so the choice is not confined to this page.
  if (auto p = picker_.lock()) p->isSelectOriginalPhoto = isSelectOriginalPhoto;
  refreshNaviBarAndBottomBarState();
}

void QXRVPhotoPreviewController::editPhotoButtonClick() {
  if (models.empty() || !navigationController()) return;
  auto m = models[static_cast<size_t>(currentIndex)];
  rt::WeakRef<QXRVPhotoPreviewController> self(this);
  // Used by both paths below. The image may arrive after the page was closed or taken off its
  // navigation stack, so both are checked again at that time.
  auto open = [self](rt::Ref<UIImage> image) {
    auto s = self.lock();
    if (!s || !s->navigationController()) return;
    auto editor = rt::make<QXPhotoEditingController>();
    editor->editImage = image;
    // The editor's finish or cancel comes back through this delegate, to updateEditPhoto or
    // photoEditingDidCancel.
    editor->delegate = s.get();
    s->navigationController()->pushViewController(editor.get(), true);
  };
  // A second edit starts from the first one's result.
  if (m->editedImage) {
    open(m->editedImage);
    return;
  }
  QXRVImageManager::manager()->getPhotoWithAsset(
      m->asset, [open](rt::Ref<UIImage> image, PHRequestInfo, bool degraded) {
        // Degraded previews are skipped, so the editor does not open on a low-quality image and
        // then get pushed again for the full one.
        if (!degraded) open(image);
      },
      nullptr, true);
}

void QXRVPhotoPreviewController::updateEditPhoto(rt::Ref<UIImage> image) {
  if (models.empty()) return;
  auto m = models[static_cast<size_t>(currentIndex)];
  // A null result keeps an earlier edit instead of erasing it.
  if (image) m->editedImage = image;
  // An edited asset counts as picked. select() can still refuse because of the maximum or the
  // video rule; the edit is kept and the block below runs regardless.
  if (!m->isSelected) select();
  if (editPhotoImageBlock) editPhotoImageBlock(m);
  // Runs after editedImage is set, so the page shows the edit at once without asking the image
  // manager.
  loadPageImage(currentIndex);
  refreshNaviBarAndBottomBarState();
  rt::WeakRef<QXRVPhotoPreviewController> self(this);
  vor::RunLoop::main().after(vor::seconds(0.5), [self] {
    auto s = self.lock();
    // Looked at again after the delay, since the editor may have closed in the meantime. Popping
    // while this page is on top would close the preview itself.
    if (s && s->navigationController() && s->navigationController()->topViewController().get() != s.get()) {
      s->navigationController()->popViewControllerAnimated(true);
    }
  });
}

void QXRVPhotoPreviewController::photoEditingDidCancel() {
  // The same guard as after an edit: pop only when something lies above this page.
  if (navigationController() && navigationController()->topViewController().get() != this) {
    navigationController()->popViewControllerAnimated(true);
  }
}

void QXRVPhotoPreviewController::setDownloadProgress(const std::string& assetId, double progress) {
  progress_[assetId] = progress;
  // The new value is stored first, so currentIsDownloading already sees it. If another asset
  // reaches 1 while the shown one is at 0.6, Done keeps waiting.
  if (progress >= 1 && iCloudAlert_ && !currentIsDownloading()) {
    iCloudAlert_ = false;
    if (doneWaiting_) {
      // Both flags are cleared before Done runs again, because that call may set them anew.
      doneWaiting_ = false;
      doneButtonClick();
    }
  }
}

bool QXRVPhotoPreviewController::currentIsDownloading() const {
  if (models.empty() || !models[static_cast<size_t>(currentIndex)]->asset) return false;
  auto it = progress_.find(models[static_cast<size_t>(currentIndex)]->asset->localIdentifier());
  // Both ends are excluded: 0 has not begun and 1 has arrived. An asset with no entry never
  // reported progress and does not hold Done.
  return it != progress_.end() && it->second > 0 && it->second < 1;
}

void QXRVPhotoPreviewController::doneButtonClick() {
  VOR_CHECK_MAIN_THREAD("QXRVPhotoPreviewController::doneButtonClick");
  if (models.empty()) return;
  auto m = models[static_cast<size_t>(currentIndex)];
  auto& sel = selection();
  // Only the shown asset's own download holds Done, and only when it is to be picked.
  const bool picksCurrent = m->isSelected || sel.empty();
  if (picksCurrent && currentIsDownloading()) {
    // The two flags are what setDownloadProgress looks for when it runs Done again.
    iCloudAlert_ = true;
    doneWaiting_ = true;
    lastAlert_ = "Synchronizing photos from iCloud";
    return;
  }
  // Videos and GIFs skip the crop editor and finish directly, even in crop mode.
  const bool photo = !isVideo(*m) && m->type != QXRVAssetModelMediaTypePhotoGif;
  if (option && option->isCropMode() && photo && navigationController()) {
    auto editor = rt::make<QXPhotoSizeEditController>();
    editor->operationType = JWPhotoEditingController::kCrop;
    editor->option = option;
    rt::WeakRef<QXRVPhotoPreviewController> self(this);
    // The editor is captured strongly, which keeps it alive until the image arrives, while the
    // page is held weakly.
    auto push = [self, editor](rt::Ref<UIImage> image) {
      auto s = self.lock();
      if (!s || !image || !s->navigationController()) return;
      editor->editImage = image;
      // The uncropped image is stored before the push, so it is already there when the editor
      // appears.
      QXRVImageManagerAdditions::shared().setOriginalEditImage(image);
      s->navigationController()->pushViewController(editor.get(), false);
    };
    if (m->editedImage) {
      push(m->editedImage);
    } else {
      QXRVImageManager::manager()->getPhotoWithAsset(
          m->asset, [push](rt::Ref<UIImage> image, PHRequestInfo, bool degraded) {
            if (!degraded) push(image);
          },
          nullptr, true);
    }
    // The crop path ends without calling doneButtonClickBlock and without adding to the selection.
    return;
  }
  // The list is empty here, so this pick cannot mix a video with photos and needs none of
  // select()'s checks. With a minimum of 1 nothing is added, and the block finds the selection
  // empty.
  if (sel.empty() && minImagesCount <= 0) {
    m->isSelected = true;
    sel.push_back(m);
  }
  if (doneButtonClickBlock) doneButtonClickBlock(isSelectOriginalPhoto);
}
