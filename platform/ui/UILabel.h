// A view that shows text: one font, one colour, aligned, on one or more lines.
//
// Defaults are the platform's: the system font of 17 points, black text, natural (left)
// alignment, one line, truncation at the tail, user interaction off. The text is drawn
// vertically centred in the bounds (from the top when it is taller than the bounds).
//
// Threads: main thread only.
#pragma once

#include <string>

#include "platform/ui/TextLayout.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIView.h"

class UILabel : public UIView {
  RT_DECLARE(UILabel)

  UILabel();
  explicit UILabel(CGRect frame);

  const std::string& text() const { return text_; }
  virtual void setText(std::string text);
  // Never null: setting null restores the default font.
  const rt::Ref<UIFont>& font() const { return font_; }
  virtual void setFont(rt::Ref<UIFont> font);
  // Never null: setting null restores black.
  const rt::Ref<UIColor>& textColor() const { return textColor_; }
  virtual void setTextColor(rt::Ref<UIColor> color);
  // Used instead of textColor while highlighted (when set).
  const rt::Ref<UIColor>& highlightedTextColor() const { return highlightedTextColor_; }
  virtual void setHighlightedTextColor(rt::Ref<UIColor> color);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  NSTextAlignment textAlignment() const { return alignment_; }
  virtual void setTextAlignment(NSTextAlignment alignment);
  // 0: as many lines as the text needs. Negative counts as 0.
  int64_t numberOfLines() const { return numberOfLines_; }
  virtual void setNumberOfLines(int64_t lines);
  NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
  virtual void setLineBreakMode(NSLineBreakMode mode);

  // The text's measured size, rounded up to whole points. A one-line label measures its
  // whole text; otherwise the text wraps within `size.width` (no limit when it is not
  // positive) and keeps to numberOfLines. Empty text fits in 0 × 0.
  CGSize sizeThatFits(CGSize size) const override;
  // Draws the text into the current context.
  void drawRect(CGRect rect) override;

  // The layout the label draws with, for a box of `width`.
  vor::TextStyle textStyle(double width) const;

 private:
  std::string text_;
  rt::Ref<UIFont> font_;
  rt::Ref<UIColor> textColor_;
  rt::Ref<UIColor> highlightedTextColor_;
  bool highlighted_ = false;
  NSTextAlignment alignment_ = NSTextAlignmentNatural;
  int64_t numberOfLines_ = 1;
  NSLineBreakMode lineBreakMode_ = NSLineBreakByTruncatingTail;
};
