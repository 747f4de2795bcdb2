/*
 * Draws a dialog as a dimmed backdrop with a rounded panel of labels, an optional field and
 * stacked buttons. The constructor creates the fixed views, setContent rebuilds the buttons, and
 * setTextField swaps the field independently of that. Both only change the view tree and request
 * layout; layoutSubviews later computes all frames from the bounds and placement_. The buttons get
 * a look but no tap action here.
 */
#include "platform/ui/UIAlertPanelView.h"

#include <algorithm>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

RT_DEFINE(UIAlertPanelView, UIView)

namespace {

constexpr double kAlertWidth = 270;
constexpr double kButtonHeight = 44;
constexpr double kMargin = 8;
constexpr double kPadding = 16;

rt::Ref<UIView> makePanel() {
  auto v = rt::make<UIView>();
  v->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
  v->layer().setCornerRadius(13);
  // Clipping keeps the square corners and borders of the buttons inside the rounded outline.
  v->setClipsToBounds(true);
  return v;
}

}  // namespace

UIAlertPanelView::UIAlertPanelView() : UIAlertPanelView(CGRect{}) {}

UIAlertPanelView::UIAlertPanelView(CGRect frame)
    : UIView(frame), panel_(makePanel()), titleLabel_(rt::make<UILabel>()), messageLabel_(rt::make<UILabel>()) {
  setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
  titleLabel_->setFont(UIFont::boldSystemFontOfSize(17));
  titleLabel_->setTextAlignment(NSTextAlignmentCenter);
  // Zero lines means no limit, so long text wraps and layoutSubviews reserves the measured height.
  titleLabel_->setNumberOfLines(0);
  messageLabel_->setFont(UIFont::systemFontOfSize(13));
  messageLabel_->setTextAlignment(NSTextAlignmentCenter);
  messageLabel_->setNumberOfLines(0);
  addSubview(panel_.get());
  panel_->addSubview(titleLabel_.get());
  panel_->addSubview(messageLabel_.get());
}

void UIAlertPanelView::setContent(std::string title, std::string message, std::vector<Button> buttons,
                                  Placement placement) {
  titleLabel_->setText(std::move(title));
  messageLabel_->setText(std::move(message));
  buttons_ = std::move(buttons);
  placement_ = placement;
  // The superviews hold the old buttons too, so clearing the vector alone would leave them on
  // screen.
  for (auto& b : buttonViews_) b->removeFromSuperview();
  buttonViews_.clear();
  if (cancelPanel_) cancelPanel_->removeFromSuperview();
  // Null is what tells layoutSubviews that there is no separate cancel block.
  cancelPanel_ = nullptr;
  for (const Button& b : buttons_) {
    auto view = UIButton::buttonWithType(UIButtonTypeSystem);
    view->setTitle(b.title, UIControlStateNormal);
    rt::Ref<UIColor> color = b.style == 2 ? UIColor::redColor() : UIColor::colorWithRed(0, 0.48, 1, 1);
    view->setTitleColor(color, UIControlStateNormal);
    view->titleLabel()->setFont(b.style == 1 ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17));
    view->layer().setBorderWidth(0.5);
    view->layer().setBorderColor(UIColor::colorWithWhite(0.8, 1));
    // Only a sheet splits off its cancel button; in the other placements it stays in the column,
    // marked by its bold font.
    if (placement_ == Placement::Sheet && b.style == 1) {
      cancelPanel_ = makePanel();
      cancelPanel_->setBackgroundColor(UIColor::whiteColor());
      addSubview(cancelPanel_.get());
      cancelPanel_->addSubview(view.get());
    } else {
      panel_->addSubview(view.get());
    }
    // Added in input order even when the button sits in the cancel panel, so buttonViews_[i]
    // always matches buttons_[i].
    buttonViews_.push_back(view);
  }
  setNeedsLayout();
}

void UIAlertPanelView::setTextField(rt::Ref<UITextField> field) {
  // The old field leaves the panel before its reference is replaced; passing null therefore just
  // removes it.
  if (field_) field_->removeFromSuperview();
  field_ = std::move(field);
  if (field_) panel_->addSubview(field_.get());
  setNeedsLayout();
}

void UIAlertPanelView::layoutSubviews() {
  CGRect b = bounds();
  bool wide = placement_ != Placement::Center;
  // Only a centred alert is capped at 270. The clamp to zero matters for an empty frame, where 0 -
  // 16 would give a negative width.
  double width = wide ? std::max(0.0, b.size.width - 2 * kMargin) : std::min(kAlertWidth, b.size.width);
  double inner = std::max(0.0, width - 2 * kPadding);
  // y is a running cursor in panel coordinates and ends as the panel's height. With a 20-high
  // title, a 16-high message, no field and two buttons, the title sits at 16, the message at 44,
  // the buttons at 76 and 120, and the height is 164.
  double y = 0;
  auto place = [&](UILabel* label) {
    // An empty label takes no space, not even the gap above it.
    if (label->text().empty()) {
      label->setFrame(CGRect{});
      return;
    }
    CGSize s = label->sizeThatFits(CGSize{inner, 1e6});
    y += kPadding / 2;
    label->setFrame(CGRectMake(kPadding, y, inner, s.height));
    y += s.height;
  };
  y += kPadding / 2;
  place(titleLabel_.get());
  place(messageLabel_.get());
  if (field_) {
    y += kPadding / 2;
    field_->setFrame(CGRectMake(kPadding, y, inner, 28));
    y += 28;
  }
  y += kPadding;
  double cancelHeight = 0;
  for (size_t i = 0; i < buttonViews_.size(); ++i) {
    UIButton* view = buttonViews_[i].get();
    // The parent view tells which block a button belongs to. The cancel button is placed at its
    // own panel's origin and must not advance y.
    if (cancelPanel_ && view->superview().get() == cancelPanel_.get()) {
      view->setFrame(CGRectMake(0, 0, width, kButtonHeight));
      cancelHeight = kButtonHeight;
      continue;
    }
    view->setFrame(CGRectMake(0, y, width, kButtonHeight));
    y += kButtonHeight;
  }
  double panelHeight = y;
  double x = (b.size.width - width) / 2;
  double top = 0;
  switch (placement_) {
    case Placement::Center: top = (b.size.height - panelHeight) / 2; break;
    case Placement::Top: top = 20 + kMargin; break;
    case Placement::Bottom: top = b.size.height - panelHeight - kMargin; break;
    case Placement::Sheet:
      // On a 667-high screen with a 164-high panel and a cancel button, top is 667 - 164 - 8 - 52
      // = 443. The cancel block then starts at 615 and ends at 659, one margin above the bottom
      // edge.
      top = b.size.height - panelHeight - kMargin - (cancelHeight > 0 ? cancelHeight + kMargin : 0);
      break;
  }
  panel_->setFrame(CGRectMake(x, top, width, panelHeight));
  if (cancelPanel_) cancelPanel_->setFrame(CGRectMake(x, top + panelHeight + kMargin, width, cancelHeight));
}
