/*
 * Gives each thread its own pango font map and measuring context, and turns a UIFont into a pango
 * description. fontsChanged only raises a shared counter; each thread compares it with the number
 * it last built for and rebuilds on its next request. No lock is needed, because the pango objects
 * are never shared between threads.
 */
#include "platform/ui/PangoFonts.h"

#include <atomic>
#include <cmath>

#include "platform/ui/UIFont.h"

namespace vor::detail {
namespace {

std::atomic<uint64_t> gFontGeneration{0};

struct ThreadFonts {
  PangoFontMap* map = nullptr;
  PangoContext* measure = nullptr;
  uint64_t generation = 0;

  ~ThreadFonts() { clear(); }
  void clear() {
    if (measure) g_object_unref(measure);
    if (map) g_object_unref(map);
    measure = nullptr;
    map = nullptr;
  }
  void refresh() {
    // Read before the map is built, so fonts registered during the rebuild cause another one on
    // the next call.
    uint64_t g = gFontGeneration.load(std::memory_order_acquire);
    if (map && g == generation) return;
    clear();
    // A map of our own rather than pango's default, so that it can be rebuilt when fonts
    // are registered.
    map = pango_cairo_font_map_new();
    measure = pango_font_map_create_context(map);
    configureContext(measure);
    generation = g;
  }
};

ThreadFonts& threadFonts() {
  thread_local ThreadFonts fonts;
  fonts.refresh();
  return fonts;
}

int pangoWeight(double w) {
  struct Step {
    double below;
    int weight;
  };
  static constexpr Step steps[] = {{-0.7, 100}, {-0.5, 200}, {-0.2, 300}, {0.115, 400},
                                   {0.265, 500}, {0.35, 600}, {0.48, 700}, {0.59, 800}};
  for (const Step& s : steps) {
    // The first bound above the weight wins: 0 gives 400, 0.3 gives 600, and 0.59 or more falls
    // through to 900.
    if (w < s.below) return s.weight;
  }
  return 900;
}

}  // namespace

PangoFontMap* threadFontMap() { return threadFonts().map; }

PangoContext* measureContext() { return threadFonts().measure; }

void configureContext(PangoContext* ctx) {
  // At 72 dpi one point is one unit.
  pango_cairo_context_set_resolution(ctx, 72);
  cairo_font_options_t* options = cairo_font_options_create();
  // Unhinted metrics keep advances fractional, so text widths grow in proportion to size.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(ctx, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(ctx, FALSE);
}

PangoFontDescription* fontDescription(const UIFont& font) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.familyName().c_str());
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(pangoWeight(font.weight())));
  pango_font_description_set_style(desc, font.isItalic() ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // An absolute size ignores the resolution; it is in pango units, so 12 becomes 12288.
  pango_font_description_set_absolute_size(desc, font.pointSize() * PANGO_SCALE);
  return desc;
}

// Call this after the new font is in place: a thread that rebuilds earlier records the new number
// without the font.
void fontsChanged() { gFontGeneration.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace vor::detail
