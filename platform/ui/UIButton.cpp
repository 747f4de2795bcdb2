/*
 * Keeps a button's values per control state and pushes those of the current state into two
 * subviews, a label and an image view. Each setter stores its value or calls the base class, then
 * calls `refresh`, which looks the title, title colour and image up again and asks for layout and
 * display. Measuring and layout read the subviews rather than the maps, so they depend on
 * `refresh` having run.
 */
#include "platform/ui/UIButton.h"

#include <algorithm>

RT_DEFINE(UIButton, UIControl)

UIButton::UIButton() : UIButton(CGRect{}) {}

UIButton::UIButton(CGRect frame) : UIControl(frame) {
  titleLabel_ = rt::make<UILabel>();
  // With interaction off in both subviews, touches on the title or image go to the button itself.
  titleLabel_->setUserInteractionEnabled(false);
  titleLabel_->setFont(UIFont::systemFontOfSize(15));
  titleLabel_->setTextAlignment(NSTextAlignmentCenter);
  imageView_ = rt::make<UIImageView>();
  imageView_->setUserInteractionEnabled(false);
  imageView_->setContentMode(UIViewContentModeCenter);
  addSubview(imageView_.get());
  addSubview(titleLabel_.get());
  refresh();
}

UIButton::~UIButton() = default;

rt::Ref<UIButton> UIButton::buttonWithType(UIButtonType type) {
  auto b = rt::make<UIButton>();
  b->type_ = type;
  // The constructor's refresh saw a custom button, so the default title colour has to be worked
  // out again for the new type.
  b->refresh();
  return b;
}

template <class T>
T UIButton::lookup(const std::map<UIControlState, T>& values, UIControlState state) {
  // States match exactly, not bit by bit: with titles for normal and selected only, selected plus
  // highlighted shows the normal one. A null value counts as unset, but an empty title is a value
  // and hides the label.
  if (auto it = values.find(state); it != values.end() && it->second) return it->second;
  if (auto it = values.find(UIControlStateNormal); it != values.end()) return it->second;
  return T{};
}

void UIButton::setTitle(std::optional<std::string> title, UIControlState state) {
  titles_[state] = std::move(title);
  refresh();
}

std::optional<std::string> UIButton::titleForState(UIControlState state) const { return lookup(titles_, state); }

void UIButton::setTitleColor(rt::Ref<UIColor> color, UIControlState state) {
  titleColors_[state] = std::move(color);
  refresh();
}

rt::Ref<UIColor> UIButton::titleColorForState(UIControlState state) const {
  if (auto c = lookup(titleColors_, state)) return c;
  if (type_ == UIButtonTypeCustom) return UIColor::whiteColor();
  // Reached only when neither this state nor normal has a colour, so a colour set for normal also
  // applies while disabled.
  if (state & UIControlStateDisabled) return UIColor::colorWithWhite(0.56, 1);
  return tintColor();
}

void UIButton::setImage(rt::Ref<UIImage> image, UIControlState state) {
  images_[state] = std::move(image);
  refresh();
}

rt::Ref<UIImage> UIButton::imageForState(UIControlState state) const { return lookup(images_, state); }

void UIButton::setBackgroundImage(rt::Ref<UIImage> image, UIControlState state) {
  backgroundImages_[state] = std::move(image);
  refresh();
}

rt::Ref<UIImage> UIButton::backgroundImageForState(UIControlState state) const {
  return lookup(backgroundImages_, state);
}

void UIButton::setEnabled(bool enabled) {
  UIControl::setEnabled(enabled);
  refresh();
}

void UIButton::setSelected(bool selected) {
  UIControl::setSelected(selected);
  refresh();
}

void UIButton::setHighlighted(bool highlighted) {
  UIControl::setHighlighted(highlighted);
  refresh();
}

void UIButton::setTintColor(rt::Ref<UIColor> color) {
  UIControl::setTintColor(std::move(color));
  refresh();
}

void UIButton::refresh() {
  auto title = currentTitle();
  titleLabel_->setText(title.value_or(""));
  // The hidden flags also decide space: measuring and layout give a hidden subview zero size.
  titleLabel_->setHidden(!title || title->empty());
  titleLabel_->setTextColor(currentTitleColor());
  auto image = currentImage();
  imageView_->setImage(image);
  imageView_->setHidden(!image);
  setNeedsLayout();
  setNeedsDisplay();
}

CGSize UIButton::sizeThatFits(CGSize size) const {
  CGSize image = imageView_->isHidden() ? CGSizeZero : imageView_->sizeThatFits(size);
  CGSize title = titleLabel_->isHidden() ? CGSizeZero : titleLabel_->sizeThatFits(CGSizeZero);
  return {image.width + title.width, std::max(image.height, title.height)};
}

void UIButton::layoutSubviews() {
  CGRect b = bounds();
  CGSize image = imageView_->isHidden() ? CGSizeZero : imageView_->sizeThatFits(b.size);
  CGSize title = titleLabel_->isHidden() ? CGSizeZero : titleLabel_->sizeThatFits(CGSizeZero);
  // A title that does not fit gets what the image leaves.
  title.width = std::min(title.width, std::max(0.0, b.size.width - image.width));
  // Centres the pair as one block. In a width of 100, an image of 20 and a title of 50 start at x
  // = 15 and 35; a title of 120 is cut to 80 and x becomes 0.
  double x = b.origin.x + (b.size.width - image.width - title.width) / 2;
  double midY = CGRectGetMidY(b);
  imageView_->setFrame(CGRectMake(x, midY - image.height / 2, image.width, image.height));
  titleLabel_->setFrame(CGRectMake(x + image.width, midY - title.height / 2, title.width, title.height));
}
