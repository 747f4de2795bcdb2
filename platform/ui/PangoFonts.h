// The per-thread pango state behind UIFont and text layout (internal to platform/ui).
//
// Each thread owns one font map and one measuring context; both are rebuilt when fonts
// were registered since the thread last used them. Pointers returned are owned by the
// thread's state and valid on that thread until its next call here.
#pragma once

#include <pango/pangocairo.h>

class UIFont;

namespace vor::detail {

// The calling thread's font map (current with the registered fonts).
PangoFontMap* threadFontMap();
// A context on the thread's font map set up for measurement (72 dpi, no hinting).
PangoContext* measureContext();
// Sets a context up the way measurement contexts are (resolution, font options).
void configureContext(PangoContext* ctx);
// Owned by the caller (pango_font_description_free).
PangoFontDescription* fontDescription(const UIFont& font);
// Makes every thread rebuild its font map on next use.
void fontsChanged();

}  // namespace vor::detail
