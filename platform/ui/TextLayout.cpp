/*
 * Measuring and drawing both go through one layout builder, so they break, shorten and align text
 * alike. Measuring lays the text out on a measuring context and reads the extents of the lines
 * within the limit; drawing lays it out on a context fitted to the cairo target and turns the same
 * extents into a clip. The line limit thus acts in two places: pango's ellipsis height, for
 * truncating modes with a width, and the line count taken afterwards.
 */
#include "platform/ui/TextLayout.h"

#include <algorithm>
#include <memory>

#include "platform/ui/PangoFonts.h"
#include "platform/ui/UIFont.h"

namespace vor {
namespace {

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

bool truncates(NSLineBreakMode m) {
  return m == NSLineBreakByTruncatingHead || m == NSLineBreakByTruncatingTail ||
         m == NSLineBreakByTruncatingMiddle;
}

LayoutPtr buildLayout(PangoContext* ctx, std::string_view text, const TextStyle& style) {
  LayoutPtr layout(pango_layout_new(ctx));
  // The view need not end in a zero byte, so its length is passed. The result is a new
  // zero-terminated string, which allows the -1 below; pango copies it, so it is freed at once.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  pango_layout_set_text(layout.get(), valid, -1);
  g_free(valid);

  // Keeps the default font alive while the raw pointer below refers to it.
  rt::Ref<UIFont> fallback;
  const UIFont* font = style.font;
  if (!font) font = (fallback = rt::make<UIFont>()).get();
  PangoFontDescription* desc = detail::fontDescription(*font);
  pango_layout_set_font_description(layout.get(), desc);
  pango_font_description_free(desc);
  if (font->hasMonospacedDigits()) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The "tnum" feature gives all digits one width. The list takes over the attribute, and the
    // layout keeps its own reference to the list.
    pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(layout.get(), attrs);
    pango_attr_list_unref(attrs);
  }

  if (style.maxWidth > 0) {
    // Pango takes whole units, 1024 to a point: a width of 100.5 points becomes 102912.
    pango_layout_set_width(layout.get(), static_cast<int>(style.maxWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), style.lineBreakMode == NSLineBreakByCharWrapping
                                            ? PANGO_WRAP_CHAR
                                            : PANGO_WRAP_WORD_CHAR);
    if (style.numberOfLines > 0 && truncates(style.lineBreakMode)) {
      // A negative height is a number of lines per paragraph, so -2 keeps two lines of each
      // paragraph. Text with newlines can still exceed the limit, which is why shownLines counts
      // again.
      pango_layout_set_height(layout.get(), -style.numberOfLines);
      pango_layout_set_ellipsize(layout.get(),
                                 style.lineBreakMode == NSLineBreakByTruncatingHead     ? PANGO_ELLIPSIZE_START
                                 : style.lineBreakMode == NSLineBreakByTruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                        : PANGO_ELLIPSIZE_END);
    }
    switch (style.alignment) {
      case NSTextAlignmentCenter:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
        break;
      case NSTextAlignmentRight:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
        break;
      case NSTextAlignmentJustified:
        pango_layout_set_justify(layout.get(), TRUE);
        break;
      default:
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
        break;
    }
  }
  return layout;
}

// Extents of the lines shown under the line limit, in pango units.
struct Shown {
  int lines = 0;
  int width = 0;
  int bottom = 0;
};

Shown shownLines(PangoLayout* layout, int limit) {
  Shown s;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    if (limit > 0 && s.lines == limit) break;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    s.width = std::max(s.width, logical.width);
    s.bottom = logical.y + logical.height;
    ++s.lines;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return s;
}

}  // namespace

TextMetrics measureText(std::string_view text, const TextStyle& style) {
  // Pango gives even empty text one line of the font's height; this return makes it measure zero.
  if (text.empty()) return {};
  LayoutPtr layout = buildLayout(detail::measureContext(), text, style);
  Shown s = shownLines(layout.get(), style.numberOfLines);
  return {{static_cast<double>(s.width) / PANGO_SCALE, static_cast<double>(s.bottom) / PANGO_SCALE},
          s.lines};
}

void drawText(cairo_t* cr, std::string_view text, const TextStyle& style, CGRect box) {
  if (text.empty()) return;
  TextStyle boxed = style;
  if (boxed.maxWidth <= 0) boxed.maxWidth = box.size.width;
  if (boxed.maxWidth <= 0) return;

  PangoContext* ctx = pango_font_map_create_context(detail::threadFontMap());
  detail::configureContext(ctx);
  // Gives the context the target's transform, so that glyphs suit the scale they are drawn at.
  pango_cairo_update_context(cr, ctx);
  LayoutPtr layout = buildLayout(ctx, text, boxed);
  g_object_unref(ctx);

  Shown s = shownLines(layout.get(), boxed.numberOfLines);
  // Pango draws every line of the layout, so the clip's height is what hides those past the limit.
  // The save and restore keep that clip from affecting later drawing.
  cairo_save(cr);
  constexpr double kWide = 1e6;  // the clip limits lines, not columns
  cairo_rectangle(cr, box.origin.x - kWide, box.origin.y, 2 * kWide,
                  static_cast<double>(s.bottom) / PANGO_SCALE);
  cairo_clip(cr);
  cairo_move_to(cr, box.origin.x, box.origin.y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace vor
