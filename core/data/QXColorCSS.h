// The core's CSS colour readers (`+[UIColor colorWithCSS:]`, `-[UIColor CSSColor:]`).
//
// Read: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(r, g, b)", "rgba(r, g, b, a)"
// (components 0-255, alpha 0-1) and the names black, white, red, green, blue, yellow,
// gray, transparent; case and surrounding white space are ignored. Anything else gives
// null. Written: "#rrggbb", or "rgba(r,g,b,a)" when alpha is asked for.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/UIColor.h"

rt::Ref<UIColor> qx_colorWithCSS(std::string_view css);
std::string qx_CSSColor(const UIColor& color, bool withAlpha);
