/*
 * Turns the photo editor into a fixed-ratio crop page and reports the outcome through the shared
 * manager's callbacks. Four free functions are installed as hooks for the editing views and follow
 * the manager's option, while the page's own overrides follow its `option` member, so an opener
 * has to give both the same crop size. In crop mode `viewDidLoad` sets the single ratio and opens
 * the crop tool; turns and resets then swap the view's image and open the tool again. Finishing
 * renders the edit and delivers it from a global queue.
 */
#include "packages/photopicker/QXPhotoSizeEditController.h"

#include <cmath>

#include "core/data/QXLocalizable.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/photopicker/QXScaleSizeModel.h"
#include "packages/editor/JWEditorCategory.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UINavigationController.h"

RT_DEFINE(QXPhotoSizeEditController, JWPhotoEditingController)

namespace {

rt::Ref<NSError> cropError() { return NSError::errorWithDomain(QXPhotoSizeEditController::kCropErrorDomain, -1); }

// The hooks get a view and not a page, so they read the shared option. With no option set, crop
// mode is off.
bool managerCropMode() {
  rt::Ref<KXGalleryOption> o = QXRVImageManagerAdditions::shared().option();
  return o && o->isCropMode();
}

// A crop-mode quarter turn: the current image drawn upright, turned, and the crop tool
// opened again on it (which puts the clipping view's angle back to 0).
void rotate(JWEditingView& view, JWClippingView&, int64_t angle) {
  int turns = 0;
  switch (angle) {
    // The clipping view counts counter-clockwise; the image operation clockwise.
    case 90: turns = -1; break;
    case 180: turns = 2; break;
    case 270: turns = -3; break;
    case -90: turns = 1; break;
    case -180: turns = -2; break;
    case -270: turns = 3; break;
    // Any other angle, 0 included, still reopens the crop tool, on the upright image without a
    // turn.
    default: turns = 0; break;
  }
  rt::Ref<UIImage> image = view.image();
  if (!image) return;
  rt::Ref<UIImage> upright = image->normalizedImage();
  rt::Ref<UIImage> turned = turns ? upright->imageRotatedByQuarterTurns(turns) : upright;
  // The link to the page is set in `viewDidLoad` in crop mode. If the page is gone or is of
  // another class, the cast gives null and the turn is dropped.
  if (auto page = rt::cast<QXPhotoSizeEditController>(view.controller.lock())) page->refreshViewController(turned);
}

// The label is made and stored in every case but joins the view only when an option is set and
// does not resize. Later text updates may therefore go to a label that is on no screen.
void customInit(JWEditingView& view) {
  // The clamp keeps the width from going negative while the view has no size yet; a view 375 wide
  // gives 335.
  auto label = rt::make<UILabel>(CGRect{{0, 0}, {std::max(0.0, view.bounds().size.width - 40), 30}});
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setFont(UIFont::boldSystemFontOfSize(13));
  label->setTextColor(UIColor::whiteColor());
  label->setHighlightedTextColor(UIColor::whiteColor());
  // Readable over any photo: a dark halo round the white text.
  label->layer().setShadowColor(UIColor::blackColor());
  label->layer().setShadowOpacity(1);
  label->layer().setShadowOffset({0, 0});
  label->layer().setShadowRadius(8);
  label->setAlpha(0);
  view.imagePixel = label;
  rt::Ref<KXGalleryOption> o = QXRVImageManagerAdditions::shared().option();
  if (o && !o->resize) view.addSubview(label.get());
}

// Converts the crop grid from view points to image pixels: undo the zoom, then scale by pixels per
// reference point. With a grid 300 wide, a zoom of twice the first minimum, a reference width of
// 300 and an image of 3000 pixels, the width is 300 / 2 * (3000 / 300) = 1500.
void updateImagePixelText(JWEditingView& view) {
  JWClippingView* clip = view.clippingView();
  rt::Ref<UIImage> image = view.image();
  CGSize ref = clip->referenceSize;
  // Before the first layout there is nothing to measure.
  if (!image || clip->firstMinimumZoomScale <= 0 || ref.width <= 0 || ref.height <= 0) return;
  double z = clip->zoomScale / clip->firstMinimumZoomScale;
  // Written as a negation so that NaN is turned away as well as zero and negative zoom.
  if (!(z > 0)) return;
  CGRect grid = view.gridRect();
  CGSize s = image->size();
  auto w = static_cast<int64_t>(std::trunc(grid.size.width / z * (image->scale() * s.width / ref.width)));
  auto h = static_cast<int64_t>(std::trunc(grid.size.height / z * (image->scale() * s.height / ref.height)));
  // Truncation can put the two sides a pixel off the ratio, so they are matched to it here. The
  // test for one entry also makes `front()` valid.
  if (managerCropMode() && view.extraAspectRatioList.size() == 1) {
    const auto& item = view.extraAspectRatioList.front();
    std::tie(w, h) = QXPhotoSizeEditController::fixedRatioPixels(w, h, item->jw_aspectWidth(), item->jw_aspectHeight());
  }
  if (!view.imagePixel) return;
  view.imagePixel->setText(std::to_string(w) + "x" + std::to_string(h));
  view.imagePixel->setCenter({grid.origin.x + grid.size.width / 2, grid.origin.y + grid.size.height / 2});
}

const bool kInstalled = [] {
  JWEditorCategory::install({managerCropMode, customInit, rotate, updateImagePixelText});
  return true;
}();

}  // namespace

// Keeps one side and derives the other from it. For 3:2, 301x200 becomes 300x200 (3 * 200 / 2),
// and 199x200, where the width is the smaller, becomes 199x132 (2 * 199 / 3). Multiplying before
// dividing matters, since these are whole numbers: 2 / 3 alone would be 0.
std::pair<int64_t, int64_t> QXPhotoSizeEditController::fixedRatioPixels(int64_t w, int64_t h, int64_t aw, int64_t ah) {
  if (aw <= 0 || ah <= 0) return {w, h};
  if (aw >= ah) {
    if (w >= h) w = aw * h / ah;
    else h = ah * w / aw;
  } else {
    if (h >= w) h = ah * w / aw;
    else w = aw * h / ah;
  }
  return {w, h};
}

std::string QXPhotoSizeEditController::JWME_localizedStringForKey(const std::string& key, const std::string&) {
  return QXLocalizable::userLocalizedStringForKey(key);
}

void QXPhotoSizeEditController::viewDidLoad() {
  (void)kInstalled;
  JWPhotoEditingController::viewDidLoad();
  if (!cropMode()) return;
  JWEditingView* ev = editingView();
  // Lets the turn hook find this page from the view; being weak, it does not keep the page alive.
  ev->controller = rt::WeakRef<UIViewController>(this);
  auto model = rt::make<QXScaleSizeModel>();
  // The ratio is stored in reduced form, so a crop of 300x200 gives 3:2.
  model->qx_aspectWidth = QXScaleSizeModel::aspectWidth(option->cropWidth, option->cropHeight);
  model->qx_aspectHeight = QXScaleSizeModel::aspectHeight(option->cropWidth, option->cropHeight);
  // Not `= ":"`: gcc 12's optimiser takes that for an overlapping copy (-Wrestrict).
  model->qx_aspectDelimiter.assign(1, ':');
  model->qx_autoAspectRatio = false;
  // Exactly one entry: the pixel label applies the fixed ratio only when the list has a single
  // item.
  ev->extraAspectRatioList = {model};
  clipToolbar()->setSelectAspectRatio(true);
  ev->setAspectRatioIndex(1);
  ev->setFixedAspectRatio(true);
  editToolbar()->setHidden(true);
  showClipMenu(true);
}

void QXPhotoSizeEditController::viewWillAppear(bool animated) {
  JWPhotoEditingController::viewWillAppear(animated);
  // This happens in both modes; the plain editor has the bar made in `configCustomNaviBar` in its
  // place.
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
}

void QXPhotoSizeEditController::viewWillDisappear(bool animated) {
  JWPhotoEditingController::viewWillDisappear(animated);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(false, false);
}

// Crop mode has one ratio fixed by the option, so the toolbar must not offer a choice.
bool QXPhotoSizeEditController::clipToolbarCanAspectRatio() {
  if (cropMode()) return false;
  return JWPhotoEditingController::clipToolbarCanAspectRatio();
}

void QXPhotoSizeEditController::clipToolbarDidFinish() {
  if (!cropMode()) return JWPhotoEditingController::clipToolbarDidFinish();
  userAnswered();
  auto& manager = QXRVImageManagerAdditions::shared();
  if (!editingView()->editData()) {
    if (auto fail = manager.takeCropFailCallback()) fail(cropError());
    return;
  }
  // The closures capture no page, so the result can still be delivered after the opener has closed
  // it. The manager is asked for its callbacks only once rendering is done.
  editingView()->createEditedImage([](rt::Ref<UIImage> rendered) {
    vor::globalQueue().async([rendered] {
      // The edit result's preview: a still image is redrawn into a fresh bitmap.
      rt::Ref<UIImage> preview;
      // A missing or empty render leaves `preview` null, which leads to the fail callback below.
      if (rendered && !rendered->empty()) preview = UIImage::imageWithBitmap(rendered->orientedBitmap(), rendered->scale());
      auto& m = QXRVImageManagerAdditions::shared();
      if (preview) {
        if (auto success = m.takeCropSuccessCallback()) success(preview);
      } else if (auto fail = m.takeCropFailCallback()) {
        fail(cropError());
      }
    });
  });
}

void QXPhotoSizeEditController::clipToolbarDidCancel() {
  if (!cropMode()) return JWPhotoEditingController::clipToolbarDidCancel();
  userAnswered();
  if (auto cancel = QXRVImageManagerAdditions::shared().cropCancelCallback()) cancel(rt::Ref<UIViewController>(this));
}

// Turns replace the view's image, so resetting the edit alone would not undo them; the manager's
// original photo is put back first. The crop tool is closed while this happens and opened again at
// the end. Without an original, only the edit is reset and the tool is left as it is.
void QXPhotoSizeEditController::clipToolbarDidReset() {
  rt::Ref<UIImage> original = QXRVImageManagerAdditions::shared().originalEditImage();
  JWEditingView* ev = editingView();
  if (original) {
    ev->setImage(original);
    hideClipMenu();
  }
  ev->reset();
  // Asked after the reset, so the button reflects the new state.
  clipToolbar()->setEnableReset(ev->canReset());
  clipToolbar()->setSelectAspectRatio(false);
  if (original) showClipMenu(true);
}

// Each turn starts from the image set here, so turns add up: two of 90 degrees give a photo turned
// by 180.
void QXPhotoSizeEditController::refreshViewController(rt::Ref<UIImage> image) {
  editingView()->setImage(std::move(image));
  editingView()->clippingView()->reset();
  showClipMenu(true);
}

void QXPhotoSizeEditController::configCustomNaviBar() {
  CGRect b = view()->bounds();
  auto bar = rt::make<UIView>(CGRect{{0, 0}, {b.size.width, naviHeight}});
  bar->setBackgroundColor(UIColor::colorWithRed(34 / 255.0, 34 / 255.0, 34 / 255.0, 0.9));
  // Centres the 34-high done button: a bar height of 64 gives a top of 15 and a bottom of 49. The
  // cancel button shares that top edge.
  double y = naviHeight / 2 - 17;

  auto cancel = UIButton::buttonWithType(UIButtonTypeCustom);
  std::string cancelTitle = JWME_localizedStringForKey("_JWME_cancelButtonTitle");
  auto font = UIFont::systemFontOfSize(16);
  // The width follows the measured title plus 30, so translations of different length fit.
  cancel->setFrame({{20, y}, {font->sizeWithText(cancelTitle).width + 30, 40}});
  cancel->setTitle(cancelTitle, UIControlStateNormal);
  cancel->titleLabel()->setFont(font);
  cancel->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  cancel->setBackgroundColor(UIColor::clearColor());
  // The page holds the bar and the bar its buttons, so a strong reference in their actions would
  // form a cycle and keep the page alive.
  rt::WeakRef<QXPhotoSizeEditController> weak(this);
  cancel->addTarget(this, [weak](UIControl*, UIEvent*) {
    // The qualified call goes straight to the base version, past this class's override, so the
    // button does not reach the crop callbacks.
    if (auto self = weak.lock()) self->JWPhotoEditingController::clipToolbarDidCancel();
  }, UIControlEventTouchUpInside);
  bar->addSubview(cancel.get());

  auto done = UIButton::buttonWithType(UIButtonTypeCustom);
  done->setFrame({{b.size.width - 60 - 12, y}, {60, 34}});
  done->setTitle(JWME_localizedStringForKey("_JWME_oKButtonTitle"), UIControlStateNormal);
  done->titleLabel()->setFont(UIFont::boldSystemFontOfSize(16));
  done->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  done->layer().setCornerRadius(5);
  done->setBackgroundColor(UIColor::colorWithRed(3 / 255.0, 184 / 255.0, 89 / 255.0, 1));
  done->addTarget(this, [weak](UIControl*, UIEvent*) {
    if (auto self = weak.lock()) self->JWPhotoEditingController::clipToolbarDidFinish();
  }, UIControlEventTouchUpInside);
  bar->addSubview(done.get());

  // In crop mode the bar is still made and registered, just hidden, because the crop tool's own
  // toolbar finishes or cancels the page.
  bar->setHidden(option && option->crop.has_value() && option->cropWidth >= 1 && option->cropHeight >= 1);
  view()->addSubview(bar.get());
  setNaviBar(bar);
}
