/*
 * Shows either the text or the placeholder through a single label. Both setters store their string
 * and call refresh(), which picks what to show, so the label is never set directly elsewhere.
 */
#include "platform/ui/UITextField.h"

#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

RT_DEFINE(UITextField, UIView)

UITextField::UITextField() : UITextField(CGRect{}) {}

UITextField::UITextField(CGRect frame) : UIView(frame), label_(rt::make<UILabel>()) {
  setBackgroundColor(UIColor::whiteColor());
  layer().setBorderWidth(1);
  layer().setBorderColor(UIColor::lightGrayColor());
  layer().setCornerRadius(4);
  label_->setFont(UIFont::systemFontOfSize(13));
  addSubview(label_.get());
  refresh();
}

void UITextField::setText(std::string text) {
  text_ = std::move(text);
  refresh();
}

void UITextField::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  refresh();
}

void UITextField::layoutSubviews() {
  CGRect b = bounds();
  // Leaves 6 points on each side: a 100-point field gives an 88-point label, and one under 12
  // points gives zero, not a negative width.
  label_->setFrame(CGRect{{6, 0}, {std::max(0.0, b.size.width - 12), b.size.height}});
}

void UITextField::refresh() {
  bool empty = text_.empty();
  label_->setText(empty ? placeholder_ : text_);
  label_->setTextColor(empty ? UIColor::lightGrayColor() : UIColor::blackColor());
  setNeedsLayout();
}
