/*
 * Holds two separate things: a mutex-guarded list of short notices, filled by the static show(),
 * and a toast view that sizes and places itself in a parent view. For the view, show(bool)
 * attaches it, lays it out and starts a run loop timer that ends in hide(). The setters mostly
 * store values that layout() reads, so they belong before show(bool).
 */
#include "core/views/H5VUIToast.h"

#include <algorithm>
#include <mutex>

#include "core/base/LMRLOG.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIImageView.h"

RT_DEFINE(H5VUIToast, UIView)

namespace {
std::mutex gMutex;
// Call only with gMutex held, and keep the lock while using the reference.
std::vector<H5VUIToast::Shown>& shown() {
  static std::vector<H5VUIToast::Shown> s;
  return s;
}
}  // namespace

void H5VUIToast::show(const std::string& text, int verticalAlignment) {
  {
    std::lock_guard<std::mutex> g(gMutex);
    shown().push_back({text, verticalAlignment});
  }
  LMRLOG::shared()->debug("toast: " + text);
}

std::vector<H5VUIToast::Shown> H5VUIToast::shownForTesting() {
  std::lock_guard<std::mutex> g(gMutex);
  return shown();
}

void H5VUIToast::resetForTesting() {
  std::lock_guard<std::mutex> g(gMutex);
  shown().clear();
}

H5VUIToast::H5VUIToast() : H5VUIToast(nullptr, 0) {}

H5VUIToast::H5VUIToast(UIView* superView, int64_t type) : type_(type), superView_(superView) {
  label_ = rt::make<UILabel>();
  label_->setTextColor(UIColor::whiteColor());
  label_->setFont(UIFont::systemFontOfSize(15));
  label_->setTextAlignment(NSTextAlignmentCenter);
  // Zero means no line limit, so long text wraps and layout() grows the toast to fit.
  label_->setNumberOfLines(0);
  setUserInteractionEnabled(false);
  layer().setCornerRadius(8);
}

void H5VUIToast::setLabelText(std::string text) {
  text_ = std::move(text);
  label_->setText(text_);
}

void H5VUIToast::setIconImage(rt::Ref<UIImage> image) {
  icon_ = std::move(image);
  // Before the toast shows, storing the icon is enough, since show(bool) lays it out.
  if (showing_) layout();
}

void H5VUIToast::layout() {
  rt::Ref<UIView> parent = superview();
  if (!parent) return;
  CGRect area = parent->bounds();
  const double pad = 12, gap = 6;
  // In a parent 320 wide the text gets at most 256 - 24 = 232; the floor of 40 keeps a narrow
  // parent from giving a tiny or negative width.
  double maxText = std::max(40.0, area.size.width * 0.8 - 2 * pad);
  CGSize textSize = text_.empty() ? CGSize{} : label_->sizeThatFits(CGSize{maxText, 1e6});
  textSize.width = std::min(textSize.width, maxText);
  CGSize iconSize{};
  if (icon_) {
    iconSize = imageSize_;
    // With no size set the icon's own is used; with one side set the icon is square, so 24 x 0
    // becomes 24 x 24.
    if (iconSize.width <= 0 && iconSize.height <= 0) iconSize = icon_->size();
    if (iconSize.width <= 0) iconSize.width = iconSize.height;
    if (iconSize.height <= 0) iconSize.height = iconSize.width;
  }
  bool inlineMode = layoutMode_ == 1;
  double w, h;
  if (inlineMode) {
    // A 20 x 20 icon beside 100 x 18 text gives 126 x 20, or 150 x 44 with padding. Stacked, the
    // same pair gives 124 x 68. The gap counts only when both are present.
    w = iconSize.width + (icon_ && !text_.empty() ? gap : 0) + textSize.width;
    h = std::max(iconSize.height, textSize.height);
  } else {
    w = std::max(iconSize.width, textSize.width);
    h = iconSize.height + (icon_ && !text_.empty() ? gap : 0) + textSize.height;
  }
  w += 2 * pad;
  h += 2 * pad;
  double x = (area.size.width - w) / 2;
  // An unset optional equals no number, so the default position stays.
  if (alignment_ == 0) x = pad;
  if (alignment_ == 1) x = area.size.width - w - pad;
  double y = area.size.height - h - area.size.height * 0.1;
  if (verticalAlignment_ == 3) y = area.size.height * 0.1;
  if (verticalAlignment_ == 2) y = (area.size.height - h) / 2;
  setFrame(CGRectMake(x, y, w, h));
  setBackgroundColor(bkColor_ ? bkColor_ : UIColor::colorWithWhite(0, 0.75));
  std::vector<rt::Ref<UIView>> old = subviews();
  // Clearing first keeps a second layout from stacking icon views; label_ still holds the label.
  for (auto& v : old) v->removeFromSuperview();
  if (icon_) {
    auto iv = rt::make<UIImageView>();
    iv->setImage(icon_);
    double ix = inlineMode ? pad : (w - iconSize.width) / 2;
    double iy = inlineMode ? (h - iconSize.height) / 2 : pad;
    iv->setFrame(CGRectMake(ix, iy, iconSize.width, iconSize.height));
    addSubview(iv.get());
  }
  if (!text_.empty()) {
    double tx = inlineMode ? pad + iconSize.width + (icon_ ? gap : 0) : (w - textSize.width) / 2;
    double ty = inlineMode ? (h - textSize.height) / 2 : pad + iconSize.height + (icon_ ? gap : 0);
    label_->setFrame(CGRectMake(tx, ty, textSize.width, textSize.height));
    addSubview(label_.get());
  }
}

void H5VUIToast::show(bool animated) {
  (void)animated;
  if (!superview()) {
    if (rt::Ref<UIView> parent = superView_.lock()) parent->addSubview(this);
  }
  // Must follow the attachment above, because layout() does nothing without a superview.
  layout();
  showing_ = true;
  // Headless: the system log is where a person would see it.
  LMRLOG::NSLog("toast: " + text_);
  vor::RunLoop& loop = vor::RunLoop::main();
  // Showing again restarts the full hide time instead of letting the earlier timer cut it short.
  if (hideTimer_) loop.cancel(hideTimer_);
  // The timer holds the toast weakly, so a pending hide does not keep it alive.
  rt::WeakRef<H5VUIToast> weak(this);
  hideTimer_ = loop.after(vor::seconds(autoHideTime_), [weak] {
    if (rt::Ref<H5VUIToast> self = weak.lock()) {
      // This timer has already fired; zero means none is pending, so hide() has nothing to cancel.
      self->hideTimer_ = 0;
      self->hide(true);
    }
  });
}

void H5VUIToast::hide(bool animated) {
  (void)animated;
  if (hideTimer_) {
    vor::RunLoop::main().cancel(hideTimer_);
    hideTimer_ = 0;
  }
  showing_ = false;
  // The superview may hold the last reference, so this one keeps the toast alive until the call
  // returns.
  rt::Ref<H5VUIToast> keep(this);
  removeFromSuperview();
}
