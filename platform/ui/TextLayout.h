// Text layout shared by measurement and drawing, so that what a label measures is
// exactly what the renderer draws. Layout is pango over the DejaVu fonts, at 72 dpi
// (one pango unit of size = one point), with hinting off so that positions do not
// depend on the scale a view is drawn at.
//
// Threads: every function may be called from any thread; each thread lays out with
// its own font map (pango font maps are not thread-safe).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/Geometry.h"

class UIFont;

// The platform's values.
enum NSTextAlignment : int64_t {
  NSTextAlignmentLeft = 0,
  NSTextAlignmentCenter = 1,
  NSTextAlignmentRight = 2,
  NSTextAlignmentJustified = 3,
  NSTextAlignmentNatural = 4,  // left: every text here is laid out left to right
};

enum NSLineBreakMode : int64_t {
  NSLineBreakByWordWrapping = 0,  // a word longer than the width is broken between characters
  NSLineBreakByCharWrapping = 1,
  NSLineBreakByClipping = 2,
  NSLineBreakByTruncatingHead = 3,
  NSLineBreakByTruncatingTail = 4,
  NSLineBreakByTruncatingMiddle = 5,
};

namespace vor {

struct TextStyle {
  const UIFont* font = nullptr;  // null: the system font of 17 points
  double maxWidth = 0;           // <= 0: no width limit (lines end only at newlines)
  int numberOfLines = 0;         // 0: no limit
  NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping;
  NSTextAlignment alignment = NSTextAlignmentLeft;
};

struct TextMetrics {
  CGSize size;        // points, fractional; the widest shown line by the shown lines' height
  int lineCount = 0;  // lines shown (after the line limit)
};

// Lines break at word boundaries within maxWidth (a word wider than the width is broken
// between characters). With a line limit, only the first lines count; with a truncating
// mode and a limit, the last shown line ends with an ellipsis where text was cut.
// Invalid UTF-8 is measured with replacement characters. Empty text measures 0 × 0.
TextMetrics measureText(std::string_view text, const TextStyle& style);

// Draws `text` laid out as measureText does, with maxWidth = box width (when the style
// gives none), in the source set on `cr`, aligned horizontally in `box` and starting at
// its top. The shown lines only; nothing is clipped horizontally.
void drawText(cairo_t* cr, std::string_view text, const TextStyle& style, CGRect box);

}  // namespace vor
