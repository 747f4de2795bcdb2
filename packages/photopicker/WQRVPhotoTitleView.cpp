/*
 * Shows a title capsule that sizes itself to its text, and a cell with a centred icon. The title
 * view builds its label, arrow and tap recognizer once, in the constructor. Each updateTitleView
 * then chooses the font and arrow, measures the text and sets every frame by hand, so a new title
 * takes effect only through that call. The cell instead places its icon again on each layout pass.
 */
#include "packages/photopicker/WQRVPhotoTitleView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"

RT_DEFINE(WQRVPhotoTitleView, UIView)
RT_DEFINE(QXRVAddCollectionViewCell, UIView)

namespace {
// Text inset on the left, arrow and the gaps around it on the right.
constexpr double kExtra = 54;
constexpr double kScreenMargin = 46;
}  // namespace

WQRVPhotoTitleView::WQRVPhotoTitleView(CGRect frame) : UIView(frame) { addTitleViewSubViews(); }

void WQRVPhotoTitleView::addTitleViewSubViews() {
  setBackgroundColor(UIColor::colorWithWhite(0, 0.08));
  layer().setCornerRadius(kHeight / 2);
  setClipsToBounds(true);
  label_ = rt::make<UILabel>();
  label_->setFont(UIFont::systemFontOfSize(15));
  label_->setTextColor(UIColor::blackColor());
  addSubview(label_.get());
  arrow_ = rt::make<UIImageView>();
  arrow_->setImage(UIImage::imageNamed("photo_arrow_down"));
  addSubview(arrow_.get());
  // The view holds the recognizer, so a strong reference in its handler would form a cycle and
  // keep the view alive.
  rt::WeakRef<WQRVPhotoTitleView> self(this);
  auto tap = rt::make<UITapGestureRecognizer>(this, [self](UIGestureRecognizer*) {
    if (auto s = self.lock()) s->tapTitleView();
  });
  addGestureRecognizer(tap.get());
}

void WQRVPhotoTitleView::tapTitleView() {
  if (tapCallback) tapCallback();
}

void WQRVPhotoTitleView::updateTitleView(const std::string& title, int64_t style) {
  style_ = style;
  if (style == 2) {
    label_->setFont(UIFont::systemFontOfSize(17));
  } else {
    label_->setFont(UIFont::systemFontOfSize(15));
    arrow_->setImage(UIImage::imageNamed(style == 1 ? "photo_arrow_up" : "photo_arrow_down"));
  }
  // The font has to be chosen before this point, because the measuring below uses the label's
  // current font.
  label_->setText(title);
  const double maxWidth = UIScreen::mainScreen()->bounds().size.width - kScreenMargin;
  // On a screen 390 wide, maxWidth is 344 and textMax 290. A text measuring 100.2 is rounded up to
  // 101, the capsule becomes 155 wide and the arrow starts at 121. The outer max keeps the text
  // width from going negative on a very narrow screen.
  const double textMax = std::max(0.0, maxWidth - kExtra);
  const double measured = title.empty() ? 0 : std::ceil(label_->font()->measure(title, textMax, 1).size.width);
  const double textWidth = std::min(measured, textMax);
  const double width = std::min(textWidth + kExtra, maxWidth);
  CGRect f = frame();
  setFrame({f.origin, {width, kHeight}});
  label_->setFrame({{kTextInset, 0}, {textWidth, kHeight}});
  const double arrowX = title.empty() ? 20 : kTextInset + textWidth + 8;
  arrow_->setFrame({{arrowX, (kHeight - kArrowSide) / 2}, {kArrowSide, kArrowSide}});
}

QXRVAddCollectionViewCell::QXRVAddCollectionViewCell() {
  setBackgroundColor(UIColor::colorWithWhite(0.93, 1));
  icon_ = rt::make<UIImageView>();
  icon_->setImage(UIImage::imageNamed("limit_add_icon"));
  addSubview(icon_.get());
}

void QXRVAddCollectionViewCell::layoutSubviews() {
  UIView::layoutSubviews();
  const CGSize s = bounds().size;
  icon_->setFrame({{(s.width - 24) / 2, (s.height - 24) / 2}, {24, 24}});
}
