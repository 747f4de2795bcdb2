/*
 * Builds a hidden overlay with a box, a spinner and a label, and sizes and colours them from the
 * page's options. The options and the text are only stored until a layout applies them, which
 * happens on showing, on a new frame and on a text change while shown. Hiding takes the overlay
 * out of its superview and then tells the delegate.
 */
#include "core/app/LMRUIWaitingView.h"

#include <algorithm>

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/data/QXColorCSS.h"

RT_DEFINE(LMRUIWaitingView, UIView)

LMRUIWaitingView::LMRUIWaitingView() : LMRUIWaitingView(nullptr) {}

LMRUIWaitingView::LMRUIWaitingView(UIView* view) {
  // The bounds are copied once; a later change of the covered view's size arrives through
  // autoLayout.
  if (view) setFrame(view->bounds());
  box_ = rt::make<UIView>();
  box_->layer().setCornerRadius(10);
  spinner_ = rt::make<UIView>();
  spinner_->layer().setCornerRadius(14);
  spinner_->setBackgroundColor(UIColor::colorWithWhite(1, 0.85));
  label_ = rt::make<UILabel>();
  label_->setTextAlignment(NSTextAlignmentCenter);
  label_->setNumberOfLines(0);
  box_->addSubview(spinner_.get());
  box_->addSubview(label_.get());
  addSubview(box_.get());
  setHidden(true);
}

void LMRUIWaitingView::setJSFrameContext(LMRCoreAppFrame* frame) { frame_ = frame; }
rt::Ref<LMRCoreAppFrame> LMRUIWaitingView::JSFrameContext() const {
  // The frame is held weakly, so the result is null once it has gone. `o` keeps it alive during
  // the cast.
  rt::Ref<rt::Object> o = frame_.lock();
  return rt::Ref<LMRCoreAppFrame>(dynamic_cast<LMRCoreAppFrame*>(o.get()));
}
void LMRUIWaitingView::setAppContext(LMRAppContext* context) { app_ = context; }
rt::Ref<LMRAppContext> LMRUIWaitingView::appContext() const {
  rt::Ref<rt::Object> o = app_.lock();
  return rt::Ref<LMRAppContext>(dynamic_cast<LMRAppContext*>(o.get()));
}

void LMRUIWaitingView::setWaitingOptions(vor::Json options) {
  // New options do not change a view already shown until its next layout; anything but an object
  // counts as no options.
  options_ = options.is_object() ? std::move(options) : vor::Json::object();
}

void LMRUIWaitingView::setDetailsLabelText(std::string text) {
  text_ = std::move(text);
  label_->setText(text_);
  if (showing_) layout();
}

void LMRUIWaitingView::layout() {
  CGRect area = bounds();
  const vor::Json* o = &options_;
  bool modal = KXPluginParamHelper::getBoolValueInDict(o, "modal", true);
  setUserInteractionEnabled(modal);
  setBackgroundColor(modal ? UIColor::colorWithWhite(0, 0.2) : UIColor::clearColor());
  rt::Ref<UIColor> boxColor;
  if (auto css = KXPluginParamHelper::getStringValueInDict(o, "background")) boxColor = qx_colorWithCSS(*css);
  // Without a usable colour the box falls back to a dark, partly transparent one.
  box_->setBackgroundColor(boxColor ? boxColor : UIColor::colorWithWhite(0, 0.8));
  rt::Ref<UIColor> textColor;
  if (auto css = KXPluginParamHelper::getStringValueInDict(o, "color")) textColor = qx_colorWithCSS(*css);
  label_->setTextColor(textColor ? textColor : UIColor::whiteColor());
  double size = KXPluginParamHelper::getFloatValueInDict(o, "size", 15);
  label_->setFont(UIFont::systemFontOfSize(size > 0 && size < 200 ? size : 15));
  double pad = std::clamp(KXPluginParamHelper::getFloatValueInDict(o, "padding", 16), 0.0, 100.0);
  // Text wraps at 70% of the width but never below 40 points: 273 in an area 390 wide.
  double maxText = std::max(40.0, area.size.width * 0.7);
  CGSize text = text_.empty() ? CGSize{} : label_->sizeThatFits(CGSize{maxText, 1e6});
  text.width = std::min(text.width, maxText);
  const double spin = 28, gap = text_.empty() ? 0 : 10;
  // With padding 16 and a text of 120 by 18, w = 120 + 32 = 152 and h = 28 + 10 + 18 + 32 = 88.
  // Without text the box is 112 by 60, since the gap goes too.
  double w = std::max({spin, text.width, 80.0}) + 2 * pad;
  double h = spin + gap + text.height + 2 * pad;
  box_->setFrame(CGRectMake((area.size.width - w) / 2, (area.size.height - h) / 2, w, h));
  spinner_->setFrame(CGRectMake((w - spin) / 2, pad, spin, spin));
  label_->setFrame(CGRectMake((w - text.width) / 2, pad + spin + gap, text.width, text.height));
}

void LMRUIWaitingView::show(bool animated) {
  (void)animated;
  showing_ = true;
  setHidden(false);
  layout();
}

void LMRUIWaitingView::autoLayout(CGRect rect) {
  setFrame(rect);
  layout();
}

void LMRUIWaitingView::hideBySelf() {
  // A repeated call ends here, so the delegate is told once for each showing.
  if (!showing_) return;
  // Leaving the superview may release the last other reference, and members are still used after
  // it.
  rt::Ref<LMRUIWaitingView> keep(this);
  showing_ = false;
  setHidden(true);
  removeFromSuperview();
  if (delegate_) delegate_->hudWasHidden(this);
}
