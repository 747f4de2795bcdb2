/*
 * Keeps the text and its style as plain fields, and both measuring and drawing turn them into a
 * layout through textStyle, so the two agree on font, wrapping and line count. Each setter stores
 * its value and asks for a redraw but leaves the frame alone.
 */
#include "platform/ui/UILabel.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIGraphics.h"

RT_DEFINE(UILabel, UIView)

UILabel::UILabel() : UILabel(CGRect{}) {}

UILabel::UILabel(CGRect frame)
    : UIView(frame), font_(UIFont::systemFontOfSize(UIFont::kDefaultSize)), textColor_(UIColor::blackColor()) {
  setUserInteractionEnabled(false);
}

void UILabel::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

void UILabel::setFont(rt::Ref<UIFont> font) {
  // The fallback keeps font_ non-null, which textStyle counts on when it calls get() without a
  // check.
  font_ = font ? std::move(font) : UIFont::systemFontOfSize(UIFont::kDefaultSize);
  setNeedsDisplay();
}

void UILabel::setTextColor(rt::Ref<UIColor> color) {
  textColor_ = color ? std::move(color) : UIColor::blackColor();
  setNeedsDisplay();
}

void UILabel::setHighlightedTextColor(rt::Ref<UIColor> color) {
  highlightedTextColor_ = std::move(color);
  setNeedsDisplay();
}

void UILabel::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}

void UILabel::setTextAlignment(NSTextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}

void UILabel::setNumberOfLines(int64_t lines) {
  numberOfLines_ = std::max<int64_t>(lines, 0);
  setNeedsDisplay();
}

void UILabel::setLineBreakMode(NSLineBreakMode mode) {
  lineBreakMode_ = mode;
  setNeedsDisplay();
}

vor::TextStyle UILabel::textStyle(double width) const {
  vor::TextStyle style;
  style.font = font_.get();
  style.maxWidth = width;
  // Capping at 1 << 20 before the cast keeps a huge int64_t count from wrapping to a wrong int.
  style.numberOfLines = static_cast<int>(std::min<int64_t>(numberOfLines_, 1 << 20));
  style.lineBreakMode = lineBreakMode_;
  style.alignment = alignment_;
  return style;
}

CGSize UILabel::sizeThatFits(CGSize size) const {
  if (text_.empty()) return {0, 0};
  // Width 0 means no limit here. The negated test also catches NaN, which `size.width <= 0` would
  // let through.
  const double width = numberOfLines_ == 1 || !(size.width > 0) ? 0 : size.width;
  const vor::TextMetrics m = vor::measureText(text_, textStyle(width));
  return {std::ceil(m.size.width), std::ceil(m.size.height)};
}

void UILabel::drawRect(CGRect rect) {
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context || text_.empty() || !(rect.size.width > 0)) return;
  const vor::TextStyle style = textStyle(rect.size.width);
  const vor::TextMetrics m = vor::measureText(text_, style);
  // Half the spare height goes above the text: a box of 40 with text of 20 starts it 10 down.
  const double top = rect.origin.y + std::max(0.0, (rect.size.height - m.size.height) / 2);
  // Highlighted without a highlight colour falls back to textColor_, which is never null.
  const UIColor* color = highlighted_ && highlightedTextColor_ ? highlightedTextColor_.get() : textColor_.get();
  const UIColor::Components c = color->components();
  cairo_t* cr = context->cairo();
  cairo_save(cr);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  vor::drawText(cr, text_, style, {{rect.origin.x, top}, {rect.size.width, m.size.height}});
  cairo_restore(cr);
}
