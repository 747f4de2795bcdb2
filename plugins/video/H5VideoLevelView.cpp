/*
 * Lays out the overlay once, in `build`, and afterwards changes just its alpha and which marks are
 * hidden. A level reaches the bar through the subclass's `updateLongView`, which can rely on
 * `setMarksShown`. `appearSoundView` then raises alpha and hands straight over to
 * `disAppearSoundView`, whose numbered fades let only the latest one clear `fading_`.
 */
#include "plugins/video/H5VideoLevelView.h"

#include "core/data/QXLocalizable.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIToolbar.h"

RT_DEFINE(H5VideoLevelView, UIView)

namespace {
rt::Ref<UIColor> inkColor() { return UIColor::colorWithRed(0.25, 0.22, 0.21, 1); }
}  // namespace

H5VideoLevelView::H5VideoLevelView() = default;

void H5VideoLevelView::build(const char* icon, const char* iconFallback, const std::string& titleKey, double level) {
  CGRect screen = UIScreen::mainScreen()->bounds();
  setFrame(CGRectMake(screen.size.width / 2, screen.size.height / 2, kSide, kSide));
  layer().setCornerRadius(10);
  layer().setMasksToBounds(true);

  auto toolbar = rt::make<UIToolbar>(bounds());
  toolbar->setAlpha(0.97);
  addSubview(toolbar.get());

  backImage_ = rt::make<UIImageView>(CGRectMake(0, 0, 79, 76));
  backImage_->setImage(UIImage::imageNamed(icon, iconFallback));
  addSubview(backImage_.get());

  title_ = rt::make<UILabel>(CGRectMake(0, 5, bounds().size.width, 30));
  title_->setFont(UIFont::boldSystemFontOfSize(16));
  title_->setTextColor(inkColor());
  title_->setTextAlignment(NSTextAlignmentCenter);
  title_->setText(QXLocalizable::userLocalizedStringForKey(titleKey));
  addSubview(title_.get());

  longView_ = rt::make<UIView>(CGRectMake(13, 132, bounds().size.width - 26, 7));
  longView_->setBackgroundColor(inkColor());
  addSubview(longView_.get());

  createTips(level);
  // Alpha must end at exactly 0 here, or the first `appearSoundView` would return without showing
  // anything.
  setAlpha(0);
}

void H5VideoLevelView::createTips(double level) {
  const double length = longView_->bounds().size.width;
  // The 17 points are one gap before each of the 16 marks and one after the last: a 129-point bar
  // gives (129 - 17) / 16 = 7 per mark.
  const double width = (length - 17) / kMarks;
  for (size_t i = 0; i < kMarks; ++i) {
    auto mark = rt::make<UIImageView>(CGRectMake(static_cast<double>(i) * (width + 1) + 1, 1, width, 5));
    mark->setBackgroundColor(UIColor::whiteColor());
    longView_->addSubview(mark.get());
    tipArray_.push_back(mark);
  }
  // Comes after the loop because the level is applied to the marks in `tipArray_`. The call is
  // virtual, so `build` has to run from the subclass's constructor or later.
  updateLongView(level);
}

void H5VideoLevelView::setMarksShown(size_t shown) {
  for (size_t i = 0; i < tipArray_.size(); ++i) tipArray_[i]->setHidden(i >= shown);
}

size_t H5VideoLevelView::shownMarks() const {
  size_t n = 0;
  for (const auto& mark : tipArray_) n += mark->isHidden() ? 0 : 1;
  return n;
}

void H5VideoLevelView::appearSoundView() {
  if (alpha() != 0) return;
  // The next call starts a fade only at alpha exactly 1.
  setAlpha(1);
  disAppearSoundView();
}

void H5VideoLevelView::disAppearSoundView() {
  if (alpha() != 1) return;
  fading_ = true;
  const uint64_t generation = ++fadeGeneration_;
  // The completion can run after the view is gone, so it holds the view weakly and does nothing
  // then.
  rt::WeakRef<H5VideoLevelView> weak(this);
  UIView::animateWithDuration(
      kFadeDuration, [this] { setAlpha(0); },
      [weak, generation](bool) {
        rt::Ref<H5VideoLevelView> self = weak.lock();
        // An older fade ending does not hide the overlay that a later change showed.
        if (self && self->fadeGeneration_ == generation) self->fading_ = false;
      });
}

void H5VideoLevelView::layoutSubviews() {
  UIView::layoutSubviews();
  // A layout pass may come before `build`, when there is no icon yet.
  if (backImage_) backImage_->setCenter(CGPointMake(77.5, 77.5));
}
