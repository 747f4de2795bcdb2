/*
 * Sizes the grid page's photo area and bottom toolbar, builds the toolbar's controls, and keeps
 * their titles, colours and enabled state in step with the selection. configBottomToolBar creates
 * the controls, mostly without frames; layoutGridAndToolbar gives them frames in the layout pass
 * and then calls refreshBottomToolBarStatus, which lines the done button up with the preview
 * button. The preview button's frame therefore has to be set first. The scroll position lives in
 * contentOffsetY_; an orientation change stores it as a number of rows, from which the next layout
 * works out the offset for the new row height.
 */
#include <algorithm>

#include "core/data/QXLocalizable.h"
#include "packages/photopicker/KXGalleryOption.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/photopicker/QXRVPhotoPickerController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"

namespace {
constexpr double kSpacing = 5;
constexpr double kNavigationBarHeight = 44;
// No icon font ships with the runtime; the forward sign is drawn in the system font.
constexpr const char* kForwardGlyph = "\u203A";

// Colour parts run from 0 to 255, while alpha runs from 0 to 1.
rt::Ref<UIColor> rgb(double r, double g, double b, double a = 1) {
  return UIColor::colorWithRed(r / 255, g / 255, b / 255, a);
}
double textWidth(const std::string& text, double size) { return UIFont::systemFontOfSize(size)->sizeWithText(text).width; }
const char* kPreviewTitle = "Preview";
const char* kFullImageTitle = "Full image";
}  // namespace

// Limited access adds a 70 point strip above the buttons, so a device with a home indicator needs
// 84 + 70 = 154. Before viewDidLoad has made the adapter, access counts as full.
double QXRVPhotoPickerController::toolbarHeight() const {
  double t = UIDevice::currentDevice()->hasHomeIndicator() ? 84 : 50;
  if (adapter_ && adapter_->isLimited()) t += 70;
  return t;
}

// An option of another type, or one whose confirmText is unset, gives "Done".
std::string QXRVPhotoPickerController::doneTitle() const {
  auto gallery = rt::cast<KXGalleryOption>(option.get());
  return gallery && gallery->confirmText ? *gallery->confirmText : "Done";
}

// The offset is not applied by a scroll view: layoutCells subtracts it from the cell frames, so a
// new value shows only after that call. Negative values become 0.
void QXRVPhotoPickerController::setContentOffsetY(double y) {
  contentOffsetY_ = std::max(0.0, y);
  layoutCells();
}

void QXRVPhotoPickerController::didChangeStatusBarOrientationNotification() {
  // Rows of the layout the offset was made in: by now the view may have its new size.
  if (rowHeight_ > 0) offsetItemCount_ = contentOffsetY_ / rowHeight_;
}

void QXRVPhotoPickerController::goSystemSetting() {
  auto app = UIApplication::sharedApplication();
  if (app->canOpenURL(UIApplicationOpenSettingsURLString)) {
    app->openURL(UIApplicationOpenSettingsURLString, vor::Json::object(), [](bool) {});
  }
}

void QXRVPhotoPickerController::layoutGridAndToolbar() {
  if (!grid_) return;
  const CGSize v = view()->bounds().size;
  const double t = toolbarHeight();
  const bool crop = isCropMode();
  // Crop mode never adds the toolbar to the page, so the grid takes the full height.
  grid_->setFrame({{0, 0}, {v.width, crop ? v.height : v.height - t}});
  const CGSize item = itemSize();
  // Must equal the row step in layoutCells, which adds its own margin constant to the item height.
  // If the two spacings differed, a restored offset would drift by the difference for each row
  // scrolled.
  rowHeight_ = item.height + kSpacing;
  // The row count is not cleared afterwards, so later passes arrive at the same rows. With a count
  // of 0 the offset is left as it is.
  if (offsetItemCount_ > 0) contentOffsetY_ = offsetItemCount_ * rowHeight_;

  if (toolbar_) {
    double y = v.height - t;
    auto nav = navigationController();
    // With the navigation bar hidden the toolbar moves up by both bar heights: 44 + 44 = 88 with a
    // home indicator, 44 + 20 = 64 without.
    if (nav && nav->isNavigationBarHidden()) {
      const double statusBar = UIDevice::currentDevice()->hasHomeIndicator() ? 44 : 20;
      y -= kNavigationBarHeight + statusBar;
    }
    toolbar_->setFrame({{0, y}, {v.width, t}});
    auto p = picker_.lock();
    const bool limited = adapter_ && adapter_->isLimited();
    // When previews are not allowed the button gets no width but keeps its frame's y and height,
    // because the other two buttons are centred on it.
    const double previewWidth = (!p || p->allowPreview) ? textWidth(kPreviewTitle, 16) + 2 : 0;
    // 73 is the usual 3 plus the 70 point strip that toolbarHeight adds for limited access.
    previewButton_->setFrame({{10, limited ? 73.0 : 3.0}, {previewWidth, 44}});
    const double centreY = previewButton_->frame().origin.y + 22;
    if (originalButton_) {
      const double w = textWidth(kFullImageTitle, 13) + 56;
      originalButton_->setFrame({{(v.width - w) / 2, centreY - 25}, {w, 50}});
      // Dimmed because its tap handler ignores taps while only originals are picked.
      originalButton_->setAlpha(QXRVImageManagerAdditions::shared().originImageOnly() ? 0.4 : 1);
    }
    // Has to follow the frames above: it reads the toolbar's height and the preview button's
    // position to place the done button.
    refreshBottomToolBarStatus();
    divideLine_->setFrame({{0, 0}, {v.width, 1}});
  }
  layoutCells();
}

// Can be called again: the previous toolbar is taken apart and replaced. The button callbacks hold
// the page weakly, since the page owns the buttons and a strong reference would keep it alive
// through them.
void QXRVPhotoPickerController::configBottomToolBar() {
  if (toolbar_) {
    for (auto& sub : toolbar_->subviews()) sub->removeFromSuperview();
    toolbar_->removeFromSuperview();
  }
  toolbar_ = rt::make<UIView>();
  auto p = picker_.lock();
  rt::WeakRef<QXRVPhotoPickerController> self(this);
  if (adapter_ && adapter_->isLimited()) {
    // These frames are set once from the screen's width and not touched by the layout pass. On a
    // 375 point screen the text covers x 40 to 295 and the settings button 325 to 365.
    const double screen = UIScreen::mainScreen()->bounds().size.width;
    auto warning = rt::make<UIImageView>();
    warning->setImage(UIImage::imageNamed("MarloweApi.bundle/limit_warning"));
    warning->setFrame({{10, 25}, {20, 20}});
    toolbar_->addSubview(warning.get());
    auto tips = rt::make<UILabel>();
    tips->setFrame({{warning->frame().origin.x + 20 + 10, 5}, {screen - 120, 60}});
    tips->setText(QXLocalizable::userLocalizedStringForKey("Limit tips"));
    // Zero lifts the limit on the number of lines, so the text can wrap within its 60 points.
    tips->setNumberOfLines(0);
    tips->setTextColor(rgb(133, 133, 133));
    tips->setFont(UIFont::systemFontOfSize(14));
    // Labels ignore touches by default; without this the recognizer below would never fire.
    tips->setUserInteractionEnabled(true);
    tips->addGestureRecognizer(rt::make<UITapGestureRecognizer>(this, [self](UIGestureRecognizer*) {
                                 if (auto s = self.lock()) s->goSystemSetting();
                               }).get());
    toolbar_->addSubview(tips.get());
    auto settings = UIButton::buttonWithType(UIButtonTypeCustom);
    settings->setFrame({{screen - 50, 15}, {40, 40}});
    for (auto state : {UIControlStateNormal, UIControlStateHighlighted}) {
      settings->setTitle(std::string(kForwardGlyph), state);
      settings->setTitleColor(rgb(133, 133, 133), state);
    }
    settings->titleLabel()->setFont(UIFont::systemFontOfSize(20));
    settings->addTarget(
        this, [self](UIControl*, UIEvent*) { if (auto s = self.lock()) s->goSystemSetting(); },
        UIControlEventTouchUpInside);
    toolbar_->addSubview(settings.get());
  }

  previewButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
  previewButton_->setTitle(std::string(kPreviewTitle), UIControlStateNormal);
  previewButton_->setTitle(std::string(kPreviewTitle), UIControlStateDisabled);
  previewButton_->titleLabel()->setFont(UIFont::systemFontOfSize(16));
  previewButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  previewButton_->addTarget(
      this, [self](UIControl*, UIEvent*) {
        auto s = self.lock();
        // -1 asks the preview to page through the selection. The navigation controller is tested
        // here because pushPhotoPreviewController uses it unchecked.
        if (s && !s->selected_.empty() && s->navigationController()) s->pushPhotoPreviewController(-1);
      },
      UIControlEventTouchUpInside);

  // Cleared first, so that after a rebuild without this button the layout and colour code does not
  // go on using the old one.
  originalButton_ = nullptr;
  if (!p || p->allowPickingOriginalPhoto) {
    originalButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    originalButton_->setImage(UIImage::imageNamed("new_origin_unselected"), UIControlStateNormal);
    originalButton_->setImage(UIImage::imageNamed("new_origin_selected"), UIControlStateSelected);
    originalButton_->imageView()->setClipsToBounds(true);
    originalButton_->imageView()->setContentMode(UIViewContentModeScaleAspectFit);
    for (auto state : {UIControlStateNormal, UIControlStateSelected}) {
      originalButton_->setTitle(std::string(kFullImageTitle), state);
      originalButton_->setTitleColor(UIColor::whiteColor(), state);
    }
    originalButton_->titleLabel()->setFont(UIFont::systemFontOfSize(16));
    originalButton_->setSelected(p && p->isSelectOriginalPhoto);
    originalButton_->addTarget(
        this, [self](UIControl*, UIEvent*) {
          auto s = self.lock();
          if (!s || QXRVImageManagerAdditions::shared().originImageOnly()) return;
          s->originalButton_->setSelected(!s->originalButton_->isSelected());
          // The choice is stored in the picker, from which the preview takes its starting value.
          if (auto pk = s->picker_.lock()) pk->isSelectOriginalPhoto = s->originalButton_->isSelected();
        },
        UIControlEventTouchUpInside);
  }

  doneButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
  doneButton_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(16));
  doneButton_->setBackgroundColor(rgb(40, 40, 40));
  doneButton_->layer().setCornerRadius(5);
  doneButton_->setTitle(doneTitle(), UIControlStateNormal);
  doneButton_->setTitle(doneTitle(), UIControlStateDisabled);
  doneButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  doneButton_->setTitleColor(rgb(40, 40, 40), UIControlStateDisabled);
  doneButton_->setEnabled(!selected_.empty());
  doneButton_->addTarget(
      this, [self](UIControl*, UIEvent*) { if (auto s = self.lock()) s->doneButtonClick(); },
      UIControlEventTouchUpInside);

  divideLine_ = rt::make<UIView>();
  toolbar_->addSubview(divideLine_.get());
  toolbar_->addSubview(previewButton_.get());
  toolbar_->addSubview(doneButton_.get());
  if (originalButton_) toolbar_->addSubview(originalButton_.get());

  // Crop mode finishes through the editor: no toolbar at all.
  toolbar_->setHidden(isCropMode());
  // In crop mode the toolbar object still exists, only outside the page, so the layout code can
  // set its frames without a special case.
  if (!isCropMode()) view()->addSubview(toolbar_.get());
  doTraitCollectionWithUserInterfaceStyleChange();
}

void QXRVPhotoPickerController::refreshBottomToolBarStatus() {
  // buildCells reaches this through refreshMarks during viewDidLoad, before the toolbar has been
  // built.
  if (!doneButton_) return;
  // road_ holds back only the done button; the preview button depends on the selection alone.
  const bool enabled = !selected_.empty() && !road_;
  doneButton_->setEnabled(enabled);
  previewButton_->setEnabled(!selected_.empty());
  previewButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  const double width = view()->bounds().size.width;
  const double barHeight = toolbar_ ? toolbar_->frame().size.height : toolbarHeight();
  if (enabled) {
    // Three selected photos give "Done(3)". Only the normal title changes, as the button is
    // enabled here.
    doneButton_->setTitle(doneTitle() + "(" + std::to_string(selected_.size()) + ")", UIControlStateNormal);
    doneButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    doneButton_->setBackgroundColor(rgb(3, 184, 89));
    // Both widths leave 12 points to the right edge: 92 - 80 here, 72 - 60 in the other branch.
    doneButton_->setFrame({{width - 92, 0}, {80, 34}});
  } else {
    doneButton_->setTitle(doneTitle(), UIControlStateNormal);
    doneButton_->setTitle(doneTitle(), UIControlStateDisabled);
    doneButton_->setTitleColor(rgb(40, 40, 40), UIControlStateDisabled);
    doneButton_->setBackgroundColor(rgb(72, 72, 72));
    doneButton_->setFrame({{width - 72, barHeight / 2 - 17}, {60, 34}});
  }
  // Replaces the y chosen above with one on the preview button's centre line: 3 + 22 - 17 = 8 with
  // full access, 78 with the limited strip.
  CGRect f = doneButton_->frame();
  f.origin.y = previewButton_->frame().origin.y + previewButton_->frame().size.height / 2 - f.size.height / 2;
  doneButton_->setFrame(f);
}

// The done button is left out, because its colours depend on the selection and are set in
// refreshBottomToolBarStatus.
void QXRVPhotoPickerController::doTraitCollectionWithUserInterfaceStyleChange() {
  // The picker is dark whatever the system's style.
  view()->setBackgroundColor(UIColor::blackColor());
  if (grid_) grid_->setBackgroundColor(UIColor::blackColor());
  if (toolbar_) toolbar_->setBackgroundColor(rgb(34, 34, 34, 0.9));
  if (divideLine_) divideLine_->setBackgroundColor(rgb(34, 34, 34, 0.9));
  if (previewButton_) {
    previewButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    previewButton_->setTitleColor(UIColor::whiteColor(), UIControlStateDisabled);
  }
  if (originalButton_) {
    originalButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    originalButton_->setTitleColor(UIColor::whiteColor(), UIControlStateSelected);
  }
}

void QXRVPhotoPickerController::traitCollectionDidChange(InterfaceStyle previous) {
  (void)previous;
  doTraitCollectionWithUserInterfaceStyleChange();
}
